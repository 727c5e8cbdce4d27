#include "sim/scenario/session_record.h"

#include <yaml-cpp/yaml.h>

namespace trellow::sim::scenario {

SessionRecord::SessionRecord(Board& board) : board_(board)
{
    listener_ = board_.on_uart_frame().listen([this](const UartFrame& f) {
        line_ += static_cast<char>(f.value);
        if (line_.size() > kMaxLine) line_.erase(0, line_.size() - kMaxLine);
        if (f.value != '\n') return;
        add({Entry::Kind::Line, f.end, std::move(line_)});
        line_.clear();
    });
}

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
            out << YAML::Key << "wait-serial" << YAML::Value << YAML::DoubleQuoted << e.text;
            break;
        case Entry::Kind::Typed:
            out << YAML::Key << "type" << YAML::Value << YAML::Flow << YAML::BeginMap;
            out << YAML::Key << "text" << YAML::Value << YAML::DoubleQuoted << e.text;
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
    out << YAML::BeginMap << YAML::Key << "delay" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
        << "until-cycle" << YAML::Value << end << YAML::EndMap << YAML::EndMap;
    out << YAML::EndSeq << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

} // namespace trellow::sim::scenario
