// The port-mapping controller: the key and its one configuration per reset,
// the mapping bytes, and what a mapped pin carries: a module's output
// driving it as a GPIO write would, an input given the pin, PM_NONE's low,
// nothing for a function the board does not model.
#include <functional>

#include "sim/blocks/pmap.h"
#include "sim/chip/port_mapping.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// The chip's offsets and numbers, written down here apart from the model.
constexpr std::uint32_t kKeyId = 0x00, kCtl = 0x02, kP2Map01 = 0x10, kP2Map23 = 0x12;
constexpr std::uint32_t kKey = 0x2D52;
constexpr std::uint32_t kLocked = 0x01, kRecfg = 0x02;
constexpr std::uint32_t kP2Map01Reset = 0x0807; // PM_UCA1CLK, PM_UCA1STE
constexpr std::uint32_t kReset = ~0u;           // a step that resets the block

struct Step {
    std::uint32_t offset;
    std::uint32_t value = 0;
    unsigned size = 2;
};

struct LockCase {
    const char* name;
    std::vector<Step> steps;
    std::uint32_t p2map01;             // what P2MAP01 holds after them
    bool locked;
    std::vector<std::uint32_t> errors; // offsets reported, in order
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class PmapLock : public Models, public ::testing::WithParamInterface<LockCase> {};

TEST_P(PmapLock, KeyAndReconfiguration)
{
    Peripheral& pmap = block("PMAP");
    for (const Step& s : GetParam().steps) {
        if (s.offset == kReset)
            pmap.reset();
        else
            pmap.write(s.offset, s.size, s.value);
    }
    EXPECT_EQ(pmap.read(kP2Map01, 2), GetParam().p2map01);
    EXPECT_EQ(pmap.read(kCtl, 2) & kLocked, GetParam().locked ? kLocked : 0u);
    EXPECT_EQ(chip.get<Pmap>().locked(), GetParam().locked);
    EXPECT_EQ(pmap.read(kKeyId, 2), 0x96A5u) << "the key never shows";
    std::vector<std::uint32_t> offsets;
    for (const auto& e : errors.entries()) offsets.push_back(e.offset);
    EXPECT_EQ(offsets, GetParam().errors) << ::testing::PrintToString(take_errors());
}

INSTANTIATE_TEST_SUITE_P(
    Pmap, PmapLock,
    ::testing::Values(
        LockCase{"WithoutTheKeyAWriteIsIgnored", {{kP2Map01, 0x0000}}, kP2Map01Reset, true, {kP2Map01}},
        LockCase{"WithoutTheKeyPmapctlToo", {{kCtl, kRecfg}, {kKeyId, kKey}, {kKeyId, 0}, {kKeyId, kKey}},
                 kP2Map01Reset, true, {kCtl, kKeyId}},
        LockCase{"TheKeyUnlocks", {{kKeyId, kKey}, {kP2Map01, 0x1400}}, 0x1400, false, {}},
        LockCase{"AByteWriteReachesOneByte", {{kKeyId, kKey}, {kP2Map01 + 1, 0x14, 1}}, 0x1407, false, {}},
        LockCase{"AnyOtherValueRelocks", {{kKeyId, kKey}, {kKeyId, 0x96A5}, {kP2Map01, 0x1400}}, kP2Map01Reset, true,
                 {kP2Map01}},
        LockCase{"OneConfigurationPerReset",
                 {{kKeyId, kKey}, {kP2Map01, 0x1400}, {kKeyId, 0}, {kKeyId, kKey}, {kP2Map01, 0x0000}}, 0x1400, true,
                 {kKeyId, kP2Map01}},
        LockCase{"ReconfigurationAllowed",
                 {{kKeyId, kKey}, {kCtl, kRecfg}, {kP2Map01, 0x1400}, {kKeyId, 0}, {kKeyId, kKey}, {kP2Map01, 0x0000}},
                 0x0000, false, {}},
        LockCase{"ResetAllowsAnotherConfiguration",
                 {{kKeyId, kKey}, {kP2Map01, 0x1400}, {kKeyId, 0}, {kReset}, {kKeyId, kKey}, {kP2Map01, 0x1500}},
                 0x1500, false, {}},
        LockCase{"ResetRestoresTheMappingAndTheLock", {{kKeyId, kKey}, {kP2Map01, 0x1400}, {kReset}}, kP2Map01Reset,
                 true, {}},
        // Halfword keys only: a byte of one is refused, and unlocks nothing.
        LockCase{"AByteKeyIsRefused", {{kKeyId, 0x52, 1}, {kP2Map01, 0x1400}}, kP2Map01Reset, true,
                 {kKeyId, kP2Map01}},
        LockCase{"PmaplockedIsReadOnly", {{kKeyId, kKey}, {kCtl, kLocked}}, kP2Map01Reset, false, {kCtl}}),
    CaseName());

struct MappingByte {
    const char* name;
    std::uint32_t written;
    std::uint32_t reads;
    bool reported;
};

void PrintTo(const MappingByte& c, std::ostream* os) { *os << c.name; }

class PmapMappingByte : public Models, public ::testing::WithParamInterface<MappingByte> {};

// Five bits per pin: PM_ANALOG's all ones reads 31, as the chip documents;
// other high bits are a wrong constant, reported.
TEST_P(PmapMappingByte, KeepsFiveBits)
{
    Pmap& pmap = chip.get<Pmap>();
    pmap.write(kKeyId, 2, kKey);
    pmap.write(kP2Map23 + 1, 1, GetParam().written);
    EXPECT_EQ(pmap.read(kP2Map23, 2), GetParam().reads << 8 | 0x09) << "P2MAP2 keeps PM_UCA1RXD";
    EXPECT_EQ(pmap.function_at(2, 3), GetParam().reads);
    if (GetParam().reported)
        expect_one_error("PMAP", kP2Map23 + 1);
    else
        expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Pmap, PmapMappingByte,
                         ::testing::Values(MappingByte{"Analog", 0xFF, 31, false},
                                           MappingByte{"HighestNumber", 0x1E, 30, false},
                                           MappingByte{"BitFiveAlone", 0x20, 0, true},
                                           MappingByte{"HighBitsAndANumber", 0x34, 20, true}),
                         CaseName());

// Only P2, P3 and P7 have mapping registers; PMAPKEYID is a halfword.
TEST_F(Models, PmapHasNoRegistersForUnmappablePorts)
{
    Peripheral& pmap = block("PMAP");
    for (const std::uint32_t offset : {0x08u, 0x20u, 0x28u, 0x30u, 0x40u, 0x56u}) {
        pmap.read(offset, 2);
        expect_one_error("PMAP", offset);
    }
    pmap.read(kP2Map01, 4);
    expect_one_error("PMAP", kP2Map01);
}

// --- What a mapped pin carries, with a stand-in for a timer that the board
// does not model yet: its TA0.1 output and capture input, under the names
// Timer_A gives them.
struct StandInTimer {
    PinFunction out1{"OUT1"}, cci1a{"CCI1A"};
    PinFunction* find(std::string_view block, std::string_view function)
    {
        if (block != "TIMER_A0") return nullptr;
        return function == "OUT1" ? &out1 : function == "CCI1A" ? &cci1a : nullptr;
    }
};

class MappedPins : public ::testing::Test {
protected:
    VirtualClock clock;
    GuestErrorLog errors;
    PeripheralContext ctx{clock, errors};
    Dio dio{BlockContext{ctx, "DIO"}};
    Pmap pmap{BlockContext{ctx, "PMAP"}};
    StandInTimer timer;
    PortMapping mapping{pmap, dio, mappable_functions(),
                        [this](std::string_view b, std::string_view f) { return timer.find(b, f); }};
    std::vector<PinChange> pins;

    MappedPins()
    {
        dio.pin_changed.listen([this](unsigned port, unsigned pin, bool high) { pins.push_back({port, pin, high}); });
    }

    void map(unsigned pin, std::uint32_t function)
    {
        pmap.write(kKeyId, 2, kKey);
        pmap.write(kP2Map01 + pin, 1, function);
    }
    // P2's pins `mask` as primary functions (SEL1:SEL0 = 01) and outputs,
    // the latch low.
    void select_outputs(std::uint8_t mask)
    {
        dio.write(Dio::OUT + 1, 1, 0x00);
        dio.write(Dio::DIR + 1, 1, mask);
        dio.write(Dio::SEL0 + 1, 1, mask);
    }
};

struct MappedCase {
    const char* name;
    std::uint32_t function; // P2MAP0
    std::uint8_t sel0, sel1, dir, out; // P2's, bit 0 for P2.0
    bool timer_drives;      // OUT1's level
    bool driven_high;       // the pin, as the LED sees it
    bool reads_high;        // P2IN.0
    bool output_selected, input_selected;
};

void PrintTo(const MappedCase& c, std::ostream* os) { *os << c.name; }

class MappedPin : public MappedPins, public ::testing::WithParamInterface<MappedCase> {};

TEST_P(MappedPin, CarriesTheFunctionItsNumberNames)
{
    const MappedCase& c = GetParam();
    map(0, c.function);
    dio.write(Dio::OUT + 1, 1, c.out);
    dio.write(Dio::DIR + 1, 1, c.dir);
    dio.write(Dio::SEL0 + 1, 1, c.sel0);
    dio.write(Dio::SEL1 + 1, 1, c.sel1);
    timer.out1.level.set(c.timer_drives);
    EXPECT_EQ(dio.driven_high(2, 0), c.driven_high);
    EXPECT_EQ(bit(0).any(dio.levels(2)), c.reads_high);
    EXPECT_EQ(timer.out1.selected(), c.output_selected);
    EXPECT_EQ(timer.cci1a.selected(), c.input_selected);
    EXPECT_TRUE(errors.entries().empty());
}

constexpr std::uint32_t kTa0Ccr1a = 20, kTa1Ccr1a = 24, kNone = 0, kAnalog = 0xFF;

INSTANTIATE_TEST_SUITE_P(
    Pmap, MappedPin,
    ::testing::Values(
        MappedCase{"OutputHigh", kTa0Ccr1a, 1, 0, 1, 0, true, true, true, true, false},
        MappedCase{"OutputLowOverALatchHigh", kTa0Ccr1a, 1, 0, 1, 1, false, false, false, true, false},
        MappedCase{"DirClearIsTheCaptureInput", kTa0Ccr1a, 1, 0, 0, 0, true, false, true, false, true},
        MappedCase{"GeneralPurposeIgnoresTheMapping", kTa0Ccr1a, 0, 0, 1, 0, true, false, false, false, false},
        MappedCase{"SecondaryIsNotTheMappedFunction", kTa0Ccr1a, 0, 1, 1, 0, true, false, true, false, false},
        MappedCase{"PmNoneDrivesLow", kNone, 1, 0, 1, 1, true, false, false, false, false},
        MappedCase{"UnmodelledFunctionFloats", kTa1Ccr1a, 1, 0, 1, 0, true, false, true, false, false},
        MappedCase{"AnalogFloats", kAnalog, 1, 0, 1, 0, true, false, true, false, false}),
    CaseName());

// P2.4 comes up mapped to TA0.1: selecting it is enough.
TEST_F(MappedPins, TheResetMappingCarriesTa0Output1OnP2_4)
{
    select_outputs(0x10);
    timer.out1.level.set(true);
    timer.out1.level.set(false);
    EXPECT_EQ(pins, (std::vector<PinChange>{{2, 4, true}, {2, 4, false}}));
}

// A new mapping moves the pin at once; the old function lets go of it.
TEST_F(MappedPins, RemappingMovesThePinAtOnce)
{
    select_outputs(0x03);
    timer.out1.level.set(true);
    map(0, kTa0Ccr1a);
    map(1, kTa0Ccr1a);
    EXPECT_EQ(pins, (std::vector<PinChange>{{2, 0, true}, {2, 1, true}})) << "one output on two pins";
    pins.clear();
    map(0, kNone);
    EXPECT_EQ(pins, (std::vector<PinChange>{{2, 0, false}}));
    timer.out1.level.set(false);
    EXPECT_EQ(pins, (std::vector<PinChange>{{2, 0, false}, {2, 1, false}}));
    // Back to eUSCI_A1's lines, which are not modelled: the timer reaches
    // no selected pin.
    pmap.reset();
    timer.out1.level.set(true);
    EXPECT_EQ(pins.size(), 2u) << ::testing::PrintToString(pins);
}

// The chip itself routes PMAP's numbers: with nothing behind the reset
// mapping (eUSCI_A1's STE) the selected pin floats; PM_NONE pulls it low.
TEST_F(Models, TheChipWiresPmapToThePorts)
{
    dio.write(Dio::OUT + 1, 1, 0x01);
    dio.write(Dio::DIR + 1, 1, 0x01);
    dio.write(Dio::SEL0 + 1, 1, 0x01);
    EXPECT_TRUE(bit(0).any(dio.levels(2)));
    Peripheral& pmap = block("PMAP");
    pmap.write(kKeyId, 2, kKey);
    pmap.write(kP2Map01, 1, kNone);
    EXPECT_FALSE(bit(0).any(dio.levels(2)));
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
