// The page's commands are untrusted: only the exact forms are taken.
#include <gtest/gtest.h>

#include <string>

#include "sim/web/page_protocol.h"

namespace {

using trellow::sim::Button;
using trellow::sim::web::Command;
using trellow::sim::web::kMaxTyped;
using trellow::sim::web::parse_command;
using trellow::sim::web::Speed;
using K = Command::Kind;

TEST(PageProtocol, TakesEachCommand)
{
    // Button and speed carry defaults so a row can stop at its kind. The speed rows still spell
    // out S1, only because speed comes after button in the initialiser order.
    struct Case {
        std::string text;
        K kind;
        Button button = Button::S1;
        Speed speed = Speed::RealTime;
    };
    const Case cases[] = {
        {"press S1", K::Press, Button::S1},     {"press S2", K::Press, Button::S2},
        {"release S2", K::Release, Button::S2}, {"reset", K::Reset},
        {"run", K::Run},                        {"pause", K::Pause},
        {"step", K::Step},                      {"speed realtime", K::SetSpeed, Button::S1, Speed::RealTime},
        {"speed x10", K::SetSpeed, Button::S1, Speed::Times10},
        {"speed fastest", K::SetSpeed, Button::S1, Speed::Fastest},
    };
    for (const Case& c : cases) {
        const auto got = parse_command(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->kind, c.kind) << c.text;
        // A default or filler value in a row says nothing about the parser, so button and speed
        // are compared only for the kinds that use them.
        if (c.kind == K::Press || c.kind == K::Release) {
            EXPECT_EQ(got->button, c.button) << c.text;
        }
        if (c.kind == K::SetSpeed) {
            EXPECT_EQ(got->speed, c.speed) << c.text;
        }
    }
}

TEST(PageProtocol, TypedBytesPassAsTheyAre)
{
    // The count of 6 keeps the bytes from the NUL on; without it the string would end after
    // "a\r\n".
    const std::string bytes("a\r\n\0\xff ", 6);
    const auto got = parse_command("type " + bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, K::Type);
    EXPECT_EQ(got->bytes, bytes);
    // The limit is inclusive: exactly kMaxTyped bytes pass, one more is refused below.
    EXPECT_TRUE(parse_command("type " + std::string(kMaxTyped, 'x')));
}

TEST(PageProtocol, RefusesEverythingElse)
{
    // Near misses: wrong case, stray spaces, a valid command with a tail, and "type " with nothing
    // to type.
    for (const std::string text : {"", "press", "press S3", "press s1", "press S1 ", " press S1", "PRESS S1", "reset now",
                                   "run\n", "speed", "speed x100", "speed realtime2", "type", "type ",
                                   "{\"t\":\"press\"}"})
        EXPECT_FALSE(parse_command(text)) << text;
    // With the length 5 the NUL stays in; without it this would be plain "step", which is
    // accepted.
    EXPECT_FALSE(parse_command(std::string("step\0", 5)));
    EXPECT_FALSE(parse_command("type " + std::string(kMaxTyped + 1, 'x')));
}

} // namespace
