/*
 * Collects serial output and user inputs into one list of entries, then renders that list as a
 * YAML scenario. Bytes from the board's UART event gather in line_ until a newline turns them into
 * an entry, while typed() and button() append theirs directly. All of them go through add(), which
 * enforces the step limit, so the order of the calls is the order of the steps. yaml() only reads
 * the list, and a line still waiting for its newline does not appear in the result.
 */
#include "sim/scenario/session_record.h"

#include <yaml-cpp/yaml.h>

namespace trellow::sim::scenario {

namespace {

// Whether `text` is UTF-8 a YAML string can carry as it is: well-formed
// sequences only (no overlong forms, surrogates or code points past
// U+10FFFF), so that reading the file back gives the same bytes.
bool utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 matches no pattern, gets 0 and is rejected.
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        // The mask strips the length bits, leaving 0x1F for two bytes. C3 A9 starts as 3 and
        // becomes 3 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c >> 6) != 0x2) return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // Smallest code point that needs n bytes. C0 80 decodes to 0, below 0x80, so it is refused
        // as overlong.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string hex_of(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        if (!out.empty()) out += ' ';
        // Without the cast, a byte of 0x80 or more could be a negative char and index before the
        // table.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// The text under `key`, or its bytes as hex where YAML cannot hold them.
void text_or_hex(YAML::Emitter& out, const char* key, const std::string& text)
{
    if (utf8(text)) out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << text;
    else out << YAML::Key << "hex" << YAML::Value << hex_of(text);
}

} // namespace

SessionRecord::SessionRecord(Board& board) : board_(board)
{
    listener_ = board_.on_uart_frame().listen([this](const UartFrame& f) {
        line_ += static_cast<char>(f.value);
        // Trimming from the front before the newline test keeps the stored text within kMaxLine
        // and still ending in its newline.
        if (line_.size() > kMaxLine) line_.erase(0, line_.size() - kMaxLine);
        if (f.value != '\n') return;
        add({Entry::Kind::Line, f.end, std::move(line_)});
        // A moved-from string has unspecified contents, so it must be cleared before the next line
        // starts.
        line_.clear();
    });
}

// The listener captures this, so it must go before the record does; the board has to outlive the
// record.
SessionRecord::~SessionRecord() { board_.on_uart_frame().unlisten(listener_); }

void SessionRecord::add(Entry e)
{
    if (entries_.size() >= kMaxSteps) {
        ++dropped_;
        return;
    }
    entries_.push_back(std::move(e));
}

void SessionRecord::typed(const std::string& bytes, Cycles at) { add({Entry::Kind::Typed, at, bytes}); }

void SessionRecord::button(Button b, bool pressed, Cycles at)
{
    add({pressed ? Entry::Kind::Press : Entry::Kind::Release, at, "", b});
}

// The timeout drops the fraction of `seconds` before adding ten, so 12.7 gives "22s".
std::string SessionRecord::yaml(const std::string& name, Cycles end, double seconds) const
{
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << name;
    // Room past the session's end, so the closing delay is never cut short.
    out << YAML::Key << "timeout" << YAML::Value << std::to_string(static_cast<long long>(seconds) + 10) + "s";
    if (dropped_ != 0)
        out << YAML::Comment("recording stopped after " + std::to_string(kMaxSteps) + " steps; " +
                             std::to_string(dropped_) + " more were left out");
    out << YAML::Key << "steps" << YAML::Value << YAML::BeginSeq;
    for (const Entry& e : entries_) {
        out << YAML::BeginMap;
        switch (e.kind) {
        case Entry::Kind::Line:
            out << YAML::Key << "wait-serial" << YAML::Value;
            // A line's own cycle is not written, as replay waits for the text. Bytes that are not
            // UTF-8 need the map form, where FF 0A becomes hex "ff 0a".
            if (utf8(e.text)) {
                out << YAML::DoubleQuoted << e.text;
            } else {
                out << YAML::Flow << YAML::BeginMap;
                text_or_hex(out, "text", e.text);
                out << YAML::EndMap;
            }
            break;
        case Entry::Kind::Typed:
            out << YAML::Key << "type" << YAML::Value << YAML::Flow << YAML::BeginMap;
            text_or_hex(out, "text", e.text);
            out << YAML::Key << "at-cycle" << YAML::Value << e.at << YAML::EndMap;
            break;
        case Entry::Kind::Press:
        case Entry::Kind::Release:
            out << YAML::Key << "set-control" << YAML::Value << YAML::Flow << YAML::BeginMap;
            out << YAML::Key << "part-id" << YAML::Value << (e.button == Button::S1 ? "S1" : "S2");
            out << YAML::Key << "control" << YAML::Value << "pressed";
            out << YAML::Key << "value" << YAML::Value << (e.kind == Entry::Kind::Press ? 1 : 0);
            out << YAML::Key << "at-cycle" << YAML::Value << e.at << YAML::EndMap;
            break;
        }
        out << YAML::EndMap;
    }
    // Written even when nothing was recorded, so the step list is never empty.
    out << YAML::BeginMap << YAML::Key << "delay" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
        << "until-cycle" << YAML::Value << end << YAML::EndMap << YAML::EndMap;
    out << YAML::EndSeq << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

} // namespace trellow::sim::scenario
