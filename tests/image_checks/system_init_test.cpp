// SystemInit as compiled: its register accesses keep their number, order and
// widths (nothing merged, widened or reordered by the compiler), and it
// refers to no static storage, because it runs before static storage exists.
#include <regex>

#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

constexpr std::uint32_t sram_start = 0x20000000;
constexpr std::uint32_t sram_end = 0x20010000;

// Mnemonic without its width suffix (.w / .n).
std::string base_mnemonic(const std::string& mnemonic)
{
    const auto dot = mnemonic.find('.');
    return dot == std::string::npos ? mnemonic : mnemonic.substr(0, dot);
}

bool is_literal_load(const Instruction& insn) { return insn.operands.find("[pc") != std::string::npos; }

using SystemInitCode = ShippedImageTest;

TEST_P(SystemInitCode, AccessesRegistersInOrderAtTheirWidths)
{
    // One load or store per register access, in the order of the bring-up:
    // CPACR (read, write), WDT_A CTL, SRAM_BANKEN, CS KEY, CTL0, CTL1 (read,
    // write), KEY, FLCTL BANK0/1_RDCTL (read, write each), five port bytes,
    // three eUSCI halfwords, then CTLW0 read and written back.
    const std::vector<std::string> expected = {
        "ldr", "str",                                         // CPACR
        "strh",                                               // WDT_A CTL
        "str",                                                // SRAM_BANKEN
        "str", "str", "ldr", "str", "str",                    // CS KEY, CTL0, CTL1, KEY
        "ldr", "str", "ldr", "str",                           // BANK0_RDCTL, BANK1_RDCTL
        "strb", "strb", "strb", "strb", "strb",               // P1 OUT, DIR, P2 OUT, DIR, P1 SEL0
        "strh", "strh", "strh", "ldrh", "strh"};              // CTLW0, BRW, MCTLW, CTLW0
    std::vector<std::string> accesses;
    for (const Instruction& insn : image().disassemble("SystemInit")) {
        const std::string m = base_mnemonic(insn.mnemonic);
        if (std::regex_match(m, std::regex("(ldr|str)(b|h|d|sb|sh)?|ldm.*|stm.*|push|pop")) && !is_literal_load(insn)) {
            accesses.push_back(m);
        }
    }
    EXPECT_EQ(accesses, expected);
}

TEST_P(SystemInitCode, RefersToNoStaticStorage)
{
    for (const Instruction& insn : image().disassemble("SystemInit")) {
        if (insn.mnemonic != ".word") {
            continue;
        }
        const auto word = static_cast<std::uint32_t>(std::stoul(insn.operands, nullptr, 0));
        EXPECT_FALSE(word >= sram_start && word < sram_end) << "literal " << insn.operands << " points into SRAM";
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, SystemInitCode, ::testing::ValuesIn(shipped_images), CaseName());

} // namespace
} // namespace trellow::image_checks
