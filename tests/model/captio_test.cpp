// Capacitive-touch I/O: CAPTIOSTATE reads the level of the pin CTL
// selects, while enabled, on both blocks alike.
#include "sim/blocks/captio.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// The chip's layout, written down here apart from the model.
constexpr std::uint32_t kCtl = 0x0E;
constexpr std::uint32_t kEnable = 0x0100, kState = 0x0200;
constexpr std::uint32_t select(unsigned port_select, unsigned pin) { return port_select << 4 | pin << 1; }

struct StateCase {
    const char* name;
    std::uint32_t ctl;
    unsigned port, pin;      // driven from outside (Dio's numbering, PJ 11)
    std::optional<bool> level;
    bool state;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class CaptioState : public Models, public ::testing::WithParamInterface<std::tuple<StateCase, const char*>> {};

TEST_P(CaptioState, ReadsTheSelectedPin)
{
    const auto& [c, name] = GetParam();
    dio.drive(c.port, c.pin, c.level);
    Peripheral& captio = block(name);
    captio.write(kCtl, 2, c.ctl);
    EXPECT_EQ(captio.read(kCtl, 2), c.ctl | (c.state ? kState : 0u));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Captio, CaptioState,
    ::testing::Combine(
        ::testing::Values(StateCase{"ButtonS1Pressed", kEnable | select(1, 1), 1, 1, false, false},
                          StateCase{"ButtonS1Released", kEnable | select(1, 1), 1, 1, std::nullopt, true},
                          StateCase{"DrivenHigh", kEnable | select(5, 7), 5, 7, true, true},
                          StateCase{"AnotherPinDrivenLow", kEnable | select(5, 6), 5, 7, false, true},
                          StateCase{"DisabledReadsLow", select(5, 7), 5, 7, true, false},
                          StateCase{"PortSelectZeroIsPj", kEnable | select(0, 2), 11, 2, false, false},
                          StateCase{"PortJFloating", kEnable | select(0, 2), 11, 3, false, true},
                          StateCase{"PortTenHasNoPinSix", kEnable | select(10, 6), 10, 5, true, false},
                          StateCase{"NoSuchPort", kEnable | select(11, 0), 1, 0, true, false}),
        ::testing::Values("CAPTIO0", "CAPTIO1")),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) + "_" + std::get<1>(param_info.param);
    });

// The state follows the pin without a write, and a write cannot set it.
TEST_F(Models, CaptioStateIsThePinsAndReadOnly)
{
    Peripheral& captio = block("CAPTIO0");
    captio.write(kCtl, 2, kEnable | select(1, 4)); // button S2
    EXPECT_EQ(captio.read(kCtl, 2) & kState, kState);
    dio.drive(1, 4, false);
    EXPECT_EQ(captio.read(kCtl, 2) & kState, 0u);
    expect_no_errors();
    captio.write(kCtl + 1, 1, (kEnable | kState) >> 8);
    expect_one_error("CAPTIO0", kCtl);
    EXPECT_EQ(captio.read(kCtl, 2), kEnable | select(1, 4));
    dio.drive(1, 4, std::nullopt);
    captio.write(kCtl, 2, captio.read(kCtl, 2)); // a read-modify-write is no error
    expect_no_errors();
    captio.read(0x00, 2);
    expect_one_error("CAPTIO0", 0x00);
}

} // namespace
} // namespace trellow::sim::test
