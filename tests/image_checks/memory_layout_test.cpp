// Where each image puts its code, static storage and stack.
#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

// Compares the addresses and sizes that readelf and objcopy report for each shipped image with
// fixed bounds; no firmware runs. The tests share one parsed image through shipped()'s cache and
// only read it, so they need no order. The bounds restate the linker script's layout, so a change
// of layout there must be made here too.
constexpr std::uint32_t flash_end = 0x00040000;
constexpr std::uint32_t sram_start = 0x20000000;
constexpr std::uint32_t stack_base = 0x2000FE00;
constexpr std::uint32_t stack_top = 0x20010000;
// 57 entries of 4 bytes, 0xE4.
constexpr std::uint32_t vector_table_size = 228;

using MemoryLayout = ShippedImageTest;

TEST_P(MemoryLayout, StackIs512BytesAtTheTopOfSram)
{
    const ReadelfSection* stack = image().section(".stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->address, stack_base);
    EXPECT_EQ(stack->end(), stack_top);
    EXPECT_EQ(stack->type, "NOBITS"); // reserved, not loaded
    EXPECT_EQ(image().symbol("__stack").value, stack_base);
    // The value of this linker symbol is the size itself, not an address: 0x20010000 - 0x2000FE00
    // = 0x200.
    EXPECT_EQ(image().symbol("__STACK_SIZE").value, 0x200u);
    EXPECT_EQ(image().symbol("__STACK_END").value, stack_top);
}

TEST_P(MemoryLayout, CodeAndConstantsFollowTheVectorTableInFlash)
{
    for (const ReadelfSection& s : image().sections()) {
        // Debug sections are not allocated and have address 0, so they would fail the lower bound.
        // .data is skipped by its run address in SRAM; its load copy in flash is not checked here.
        if (!s.allocated() || s.address >= sram_start || s.name == ".intvecs") {
            continue;
        }
        EXPECT_GE(s.address, vector_table_size) << s.name << " overlaps the vector table";
        // end() is one past the last byte, so a section ending exactly at 0x00040000 still fits.
        EXPECT_LE(s.end(), flash_end) << s.name << " runs past the main flash";
    }
    const ReadelfSection* text = image().section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->address, vector_table_size);
}

TEST_P(MemoryLayout, StaticStorageStartsAtSramAndStaysBelowTheStack)
{
    const ReadelfSection* bss = image().section(".bss");
    const ReadelfSection* data = image().section(".data");
    ASSERT_NE(bss, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bss->address, sram_start);
    // Not equality, so alignment padding may lie between the two.
    EXPECT_GE(data->address, bss->end());
    for (const ReadelfSection& s : image().sections()) {
        if (s.allocated() && s.address >= sram_start && s.name != ".stack") {
            EXPECT_LE(s.end(), stack_base) << s.name << " runs into the stack";
        }
    }
    // No heap and no thread-local storage block: the start-up sets up neither.
    for (const char* absent : {".heap", ".tdata", ".tbss"}) {
        const ReadelfSection* s = image().section(absent);
        EXPECT_TRUE(s == nullptr || s->size == 0) << absent;
    }
}

TEST_P(MemoryLayout, HasExactlyOne256BytePrintBufferInBss)
{
    std::vector<ReadelfSymbol> buffers;
    for (const ReadelfSymbol& s : image().symbols()) {
        // Matching the suffix also catches a second buffer under another scope's name, which a
        // lookup of the full name would miss.
        if (s.name.ends_with("print_buffer") && s.section != "UND") {
            buffers.push_back(s);
        }
    }
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].name, "uart_println::print_buffer");
    EXPECT_EQ(buffers[0].size, 256u);
    EXPECT_EQ(buffers[0].section, ".bss");
}

TEST_P(MemoryLayout, SystemCoreClockStartsAt3000000)
{
    const ReadelfSymbol clock = image().symbol("SystemCoreClock");
    const ReadelfSection* data = image().section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(clock.section, ".data");
    EXPECT_EQ(clock.size, 4u);
    const std::vector<std::uint8_t> initial = image().section_bytes(".data");
    // objcopy's output begins at .data's first byte, so the symbol's offset in the section indexes
    // it. 3000000 is 0x002DC6C0, stored as C0 C6 2D 00.
    EXPECT_EQ(little_endian_word(initial, clock.value - data->address), 3000000u);
}

// Nothing allocates, writes to a host or uses thread-local storage: none of
// the library's code for that may be linked.
TEST_P(MemoryLayout, LinksNoAllocatorHostIoOrThreadPointer)
{
    for (const char* name : {"malloc", "free", "calloc", "realloc", "_sbrk", "sbrk", "_write", "write",
                             "__aeabi_read_tp", "_init_tls", "_set_tls"}) {
        // defines() ignores undefined symbols, so a mere unresolved weak reference passes.
        EXPECT_FALSE(image().defines(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, MemoryLayout, ::testing::ValuesIn(shipped_images), CaseName());

} // namespace
} // namespace trellow::image_checks
