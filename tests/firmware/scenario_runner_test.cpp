// The scenario runner on a board, as any front end uses it: inputs timed
// by cycle land at exactly that cycle whatever ran the board up to it, and
// what a step saw is the board's own account.
#include "tests/firmware/firmware_support.h"

#include "sim/scenario/runner.h"
#include "sim/scenario/scenario.h"

namespace trellow::firmware_tests {
namespace {

using sim::Button;
using namespace sim::scenario;

// LED1's first change on the port-interrupt image (S1's falling edge
// toggles it), for a press at `at` made directly or by a scenario.
sim::Cycles led_after_press(sim::Cycles at, bool by_scenario)
{
    Board board(test_image("port-interrupt"));
    board.reset();
    if (by_scenario) {
        const Scenario s = parse_scenario("steps:\n"
                                          "  - delay: 1ms\n"
                                          "  - set-control: { part-id: S1, control: pressed, value: 1, at-cycle: " +
                                              std::to_string(at) +
                                              " }\n"
                                              "  - wait-pin: { part-id: LED1, value: 1 }\n",
                                          "press.yaml");
        Runner runner(board, s);
        EXPECT_EQ(runner.run(nullptr), Verdict::Passed);
    } else {
        board.press(Button::S1, at);
        sim::StopWhen w;
        w.seconds = 0.1;
        board.run(w);
    }
    EXPECT_EQ(board.led_changes().size(), 1u);
    return board.led_changes().empty() ? 0 : board.led_changes().front().cycle;
}

TEST(ScenarioRunner, TimedPressLandsOnItsCycle)
{
    // Cycles that fall inside a translated block and in the core's sleep.
    for (const sim::Cycles at : {12'345u, 50'001u, 123'457u}) {
        const sim::Cycles direct = led_after_press(at, false);
        EXPECT_GT(direct, at);
        EXPECT_EQ(led_after_press(at, true), direct) << "pressed at " << at;
    }
}

TEST(ScenarioRunner, StepsRecordTheirTimesAndTheRestAreSkipped)
{
    Board board(firmware_image("trellow"));
    board.reset();
    const Scenario s = parse_scenario("steps:\n"
                                      "  - delay: 100ms\n"
                                      "  - expect-pin: { part-id: LED1, value: 0 }\n"
                                      "  - delay: 1ms\n",
                                      "three.yaml");
    Runner runner(board, s);
    std::vector<std::size_t> heard;
    EXPECT_EQ(runner.run([&](const StepResult& r) { heard.push_back(r.number); }), Verdict::Failed);
    EXPECT_EQ(heard, (std::vector<std::size_t>{1, 2}));
    const std::vector<StepResult>& r = runner.results();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].outcome, StepResult::Outcome::Passed);
    EXPECT_NEAR(r[0].ended - r[0].started, 0.1, 1e-5);
    EXPECT_EQ(r[1].outcome, StepResult::Outcome::Failed);
    EXPECT_EQ(r[1].failure(), "expected LED1 = 0, saw 1");
    EXPECT_EQ(r[1].step->line, 3);
    EXPECT_EQ(r[2].outcome, StepResult::Outcome::Skipped);
    EXPECT_EQ(runner.failed(), &r[1]);
}

// Whatever the file holds, reading it ends in a scenario or in one
// ScenarioError with a place, never another exception or a crash.
TEST(ScenarioParser, HostileTextIsRefusedWithAPlace)
{
    const std::string deep(5000, '[');
    const std::vector<std::string> cases = {
        std::string("\0\xff\xfe\x01", 4),
        "steps: *nowhere\n",
        "a: &x [*x]\nsteps: []\n",
        "steps: &s [*s, *s]\n",
        "steps:\n  - delay: 1e400\n",
        "steps:\n  - delay: -1s\n",
        "steps:\n  - expect-elapsed: { cycles: 99999999999999999999999 }\n",
        "steps:\n  - type: { at-cycle: 5 }\n",
        "steps:\n  - { [a]: 1 }\n",
        "steps:\n  - ? [complex, key]\n    : 1\n",
        "steps:\n  - wait-serial: !!binary aGVsbG8=\n  - wait-serial: [1]\n",
        "steps:\n  - expect-period: { pin: P1.0, seconds: 0, tolerance: 1% }\n",
        "steps:\n  - expect-duty: { pin: P1.0, duty: 150%, tolerance: 1% }\n",
        "steps:\n\t- delay: 1s\n",
        "steps: " + deep + "\n",
        "--- a\n--- b\n",
    };
    for (const std::string& text : cases) {
        try {
            parse_scenario(text, "hostile.yaml");
            ADD_FAILURE() << "accepted: " << text.substr(0, 60);
        } catch (const ScenarioError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("hostile.yaml:")) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a ScenarioError: " << e.what() << " for " << text.substr(0, 60);
        }
    }
}

} // namespace
} // namespace trellow::firmware_tests
