// The vector table and the reset path, as the core finds them in each image.
#include <array>
#include <regex>

#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

constexpr std::size_t vector_count = 57;
constexpr std::uint32_t stack_top = 0x20010000;
constexpr std::uint32_t thumb = 1;

// Handler of each entry; nullptr for entry 0 (the stack pointer) and the
// reserved entries, which hold 0.
constexpr std::array<const char*, vector_count> entry_handler = {
    nullptr, "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
    "UsageFault_Handler", nullptr, nullptr, nullptr, nullptr, "SVC_Handler", "DebugMon_Handler", nullptr,
    "PendSV_Handler", "SysTick_Handler",
    // interrupts 0..40
    "PSS_IRQHandler", "CS_IRQHandler", "PCM_IRQHandler", "WDT_A_IRQHandler", "FPU_IRQHandler", "FLCTL_IRQHandler",
    "COMP_E0_IRQHandler", "COMP_E1_IRQHandler", "TA0_0_IRQHandler", "TA0_N_IRQHandler", "TA1_0_IRQHandler",
    "TA1_N_IRQHandler", "TA2_0_IRQHandler", "TA2_N_IRQHandler", "TA3_0_IRQHandler", "TA3_N_IRQHandler",
    "EUSCIA0_IRQHandler", "EUSCIA1_IRQHandler", "EUSCIA2_IRQHandler", "EUSCIA3_IRQHandler", "EUSCIB0_IRQHandler",
    "EUSCIB1_IRQHandler", "EUSCIB2_IRQHandler", "EUSCIB3_IRQHandler", "ADC14_IRQHandler", "T32_INT1_IRQHandler",
    "T32_INT2_IRQHandler", "T32_INTC_IRQHandler", "AES256_IRQHandler", "RTC_C_IRQHandler", "DMA_ERR_IRQHandler",
    "DMA_INT3_IRQHandler", "DMA_INT2_IRQHandler", "DMA_INT1_IRQHandler", "DMA_INT0_IRQHandler", "PORT1_IRQHandler",
    "PORT2_IRQHandler", "PORT3_IRQHandler", "PORT4_IRQHandler", "PORT5_IRQHandler", "PORT6_IRQHandler"};

using VectorTable = ShippedImageTest;

TEST_P(VectorTable, IsInterruptVectorsAtAddressZeroAnd228BytesLong)
{
    const ReadelfSection* intvecs = image().section(".intvecs");
    ASSERT_NE(intvecs, nullptr);
    EXPECT_EQ(intvecs->address, 0u);
    EXPECT_EQ(intvecs->size, 4 * vector_count);

    const ReadelfSymbol table = image().symbol("interruptVectors");
    EXPECT_EQ(table.value, 0u);
    EXPECT_EQ(table.size, 4 * vector_count);
    EXPECT_EQ(table.section, ".intvecs");
}

TEST_P(VectorTable, EachEntryHoldsStackTopResetHandlerZeroOrDefaultHandler)
{
    const std::vector<std::uint8_t> bytes = image().section_bytes(".intvecs");
    ASSERT_EQ(bytes.size(), 4 * vector_count);
    const std::uint32_t reset = image().symbol("Reset_Handler").value;
    const std::uint32_t fallback = image().symbol("Default_Handler").value;
    ASSERT_NE(reset, fallback);

    for (std::size_t entry = 0; entry < vector_count; ++entry) {
        std::uint32_t expected;
        if (entry == 0) {
            expected = stack_top;
        } else if (entry == 1) {
            expected = reset | thumb;
        } else if (entry_handler[entry] == nullptr) {
            expected = 0;
        } else {
            expected = fallback | thumb;
        }
        EXPECT_EQ(little_endian_word(bytes, 4 * entry), expected) << "entry " << entry;
    }
    EXPECT_EQ(image().symbol("__STACK_END").value, stack_top);
}

// The table names its handlers; a module defining one of those names takes
// the entry over, which works only while the names are weak and the table
// refers to them.
TEST_P(VectorTable, HandlerNamesAreWeakAliasesOfDefaultHandler)
{
    const std::vector<std::uint8_t> bytes = image().section_bytes(".intvecs");
    ASSERT_EQ(bytes.size(), 4 * vector_count);
    const std::uint32_t fallback = image().symbol("Default_Handler").value;

    for (std::size_t entry = 1; entry < vector_count; ++entry) {
        if (entry_handler[entry] == nullptr) {
            continue;
        }
        const ReadelfSymbol handler = image().symbol(entry_handler[entry]);
        EXPECT_EQ(handler.bind, "WEAK") << handler.name;
        EXPECT_EQ(handler.type, "FUNC") << handler.name;
        EXPECT_EQ(little_endian_word(bytes, 4 * entry), handler.value | thumb) << handler.name;
        if (entry != 1) {
            EXPECT_EQ(handler.value, fallback) << handler.name;
        }
    }
    EXPECT_EQ(image().symbol("Default_Handler").bind, "WEAK");
}

TEST_P(VectorTable, BinaryAndHexImagesStartWithIt)
{
    const std::vector<std::uint8_t> table = image().section_bytes(".intvecs");
    const std::vector<std::uint8_t> binary = read_bytes(firmware_file(GetParam(), ".bin"));
    ASSERT_GE(binary.size(), table.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), binary.begin()));

    // Intel hex: the first data record loads at 0 and starts with entry 0.
    std::ifstream hex(firmware_file(GetParam(), ".hex"));
    std::string line;
    while (std::getline(hex, line) && line.substr(7, 2) != "00") {
    }
    ASSERT_GE(line.size(), 17u) << "no data record in the hex image";
    EXPECT_EQ(line.substr(3, 4), "0000") << line;     // load address 0
    EXPECT_EQ(line.substr(9, 8), "00000120") << line; // 0x20010000, little-endian
    EXPECT_TRUE(std::filesystem::exists(firmware_file(GetParam(), ".map")));
}

INSTANTIATE_TEST_SUITE_P(Shipped, VectorTable, ::testing::ValuesIn(shipped_images), CaseName());

// The few instructions that the reset path and the parking loops are made
// of: each a mnemonic and the symbol whose address its branch goes to.
struct CodeShape {
    const char* function;
    std::vector<std::pair<const char*, const char*>> instructions; // mnemonic pattern, branch target
    friend void PrintTo(const CodeShape& shape, std::ostream* os) { *os << shape.function; }
};

class StartupCode : public ::testing::TestWithParam<CodeShape> {
};

TEST_P(StartupCode, IsExactlyTheseBranches)
{
    const ReadelfImage& elf = shipped("trellow");
    ASSERT_TRUE(std::filesystem::exists(elf.path()));
    const CodeShape& shape = GetParam();
    const std::vector<Instruction> code = elf.disassemble(shape.function);
    ASSERT_EQ(code.size(), shape.instructions.size()) << shape.function;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const auto& [mnemonic, target] = shape.instructions[i];
        EXPECT_TRUE(std::regex_match(code[i].mnemonic, std::regex(mnemonic)))
            << shape.function << " instruction " << i << ": " << code[i].mnemonic << " " << code[i].operands;
        // "1d4 <SystemInit>": objdump may name an alias of the target instead.
        EXPECT_EQ(std::stoul(code[i].operands, nullptr, 16), elf.symbol(target).address())
            << shape.function << " instruction " << i << " should go to " << target << ": " << code[i].operands;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trellow, StartupCode,
    ::testing::Values(
        // A call of SystemInit, then a plain branch: nothing returns to Reset_Handler.
        CodeShape{"Reset_Handler", {{"bl", "SystemInit"}, {"b(\\.[nw])?", "_c_int00"}}},
        // A single branch to itself.
        CodeShape{"Default_Handler", {{"b(\\.[nw])?", "Default_Handler"}}},
        CodeShape{"trellow_exit_loop", {{"b(\\.[nw])?", "trellow_exit_loop"}}}),
    [](const ::testing::TestParamInfo<CodeShape>& param_info) { return std::string(param_info.param.function); });

} // namespace
} // namespace trellow::image_checks
