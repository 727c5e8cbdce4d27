// The ITM's stimulus ports as a trace port would carry them: only with
// DEMCR.TRCENA, TCR.ITMENA and the port's TER bit all set; the lock
// guarding TER/TPR/TCR and not the ports; and the text the board writes
// from what they carry.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
#include <vector>

#include "sim/outputs/itm_text.h"
#include "sim/scs/core_debug.h"
#include "sim/scs/itm.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

struct Packet {
    unsigned port;
    std::uint32_t value;
    unsigned bytes;
    bool operator==(const Packet&) const = default;
};

class ItmTest : public Models {
protected:
    Itm& itm = chip.get<Itm>();
    Peripheral& debug = chip.get<CoreDebug>();
    std::vector<Packet> sent;

    ItmTest()
    {
        itm.stimulus.listen([this](unsigned port, std::uint32_t v, unsigned bytes) { sent.push_back({port, v, bytes}); });
    }
    void trace_on(bool on) { debug.write(CoreDebug::DEMCR, 4, on ? CoreDebug::Demcr::TRCENA.mask() : 0); }
    void unlock() { itm.write(Itm::LAR, 4, Itm::kUnlockKey); }
};

struct Gate {
    const char* name;
    bool trcena, itmena;
    std::uint32_t ter;
    bool carried;
};

class ItmGate : public ItmTest, public ::testing::WithParamInterface<Gate> {};

TEST_P(ItmGate, PortWriteIsCarriedOnlyWithAllThreeEnables)
{
    const Gate& g = GetParam();
    trace_on(g.trcena);
    unlock();
    itm.write(Itm::TER, 4, g.ter);
    itm.write(Itm::TCR, 4, g.itmena ? Itm::Tcr::ITMENA.mask() : 0);
    itm.write(Itm::STIM0 + 4 * 2, 1, 'x');
    const std::vector<Packet> expected = g.carried ? std::vector<Packet>{{2, 'x', 1}} : std::vector<Packet>{};
    EXPECT_EQ(sent, expected);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Itm, ItmGate,
                         ::testing::Values(Gate{"all_set", true, true, 1u << 2, true},
                                           Gate{"no_trcena", false, true, 1u << 2, false},
                                           Gate{"no_itmena", true, false, 1u << 2, false},
                                           Gate{"port_off_in_ter", true, true, ~(1u << 2), false}),
                         CaseName());

TEST_F(ItmTest, WritesKeepTheirWidthAndPort)
{
    trace_on(true);
    unlock();
    itm.write(Itm::TER, 4, ~0u);
    itm.write(Itm::TCR, 4, Itm::Tcr::ITMENA.mask());
    itm.write(Itm::STIM0 + 4 * 31, 4, 0x1234'5678);
    itm.write(Itm::STIM0 + 4 * 7, 2, 0xBEEF);
    EXPECT_EQ(sent, (std::vector<Packet>{{31, 0x1234'5678, 4}, {7, 0xBEEF, 2}}));
    EXPECT_EQ(itm.read(Itm::STIM0, 4), 1u) << "FIFOREADY";
}

TEST_F(ItmTest, LockedTcrWriteIsIgnoredAndReported)
{
    trace_on(true);
    itm.write(Itm::TCR, 4, Itm::Tcr::ITMENA.mask());
    expect_one_error("ITM", Itm::TCR);
    EXPECT_EQ(itm.read(Itm::TCR, 4), 0u);
    EXPECT_EQ(itm.read(Itm::LSR, 4), 3u) << "implemented, locked";
    unlock();
    EXPECT_EQ(itm.read(Itm::LSR, 4), 1u);
    itm.write(Itm::TCR, 4, Itm::Tcr::ITMENA.mask());
    itm.write(Itm::TER, 4, 1);
    // Locking again guards the control registers, not the ports.
    itm.write(Itm::LAR, 4, 0);
    itm.write(Itm::STIM0, 1, 'a');
    EXPECT_EQ(sent, (std::vector<Packet>{{0, 'a', 1}}));
    expect_no_errors();
}

TEST(ItmText, PortZeroIsTextOtherPortsTaggedOnALineOfTheirOwn)
{
    std::ostringstream out;
    ItmText text(out);
    for (char c : std::string("hi\tthere")) text.write(0, static_cast<std::uint8_t>(c), 1);
    text.write(5, 0x2A, 4);
    text.write(0, 'o' | 'k' << 8 | '\n' << 16 | 0x1B << 24, 4); // a word's bytes in order, ESC escaped
    text.write(1, 0xAB, 1);
    EXPECT_EQ(out.str(), "hi\tthere\n[itm 5] 0x0000002a\nok\n\\x1b\n[itm 1] 0xab\n");
    text.write(0, '!', 1);
    text.finish();
    text.finish();
    EXPECT_EQ(out.str().substr(out.str().size() - 4), "b\n!\n") << "the open line ended, once";
}

} // namespace
} // namespace trellow::sim::test
