// Names for the cases of parameterised tests, shown in ctest's list and in
// failure messages.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <type_traits>

namespace trellow::test {

// A case's name as GoogleTest accepts it: what is not a letter or a digit
// becomes '_' ("trellow-exercise2" gives trellow_exercise2).
inline std::string case_identifier(std::string_view text)
{
    std::string name(text);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Names a case by its row's `name` member, or, where the parameter is a
// string itself, by that string.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        if constexpr (std::is_convertible_v<const Case&, std::string_view>)
            return case_identifier(info.param);
        else
            return case_identifier(info.param.name);
    }
};

} // namespace trellow::test
