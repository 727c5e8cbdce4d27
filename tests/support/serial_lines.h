// What the firmware printed, as the lines it sent (CR LF ended; a last
// line without its end is left out).
#pragma once

#include <string>
#include <vector>

namespace trellow::test {

inline std::vector<std::string> serial_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; at = end + 2, end = text.find("\r\n", at))
        out.push_back(text.substr(at, end - at));
    return out;
}

} // namespace trellow::test
