// The linker script refuses images that break the memory layout, and says why.
// Each case links a tiny program of its own with the real script.
#include <fstream>

#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

const std::string linker_script = std::string(TRELLOW_SOURCE_DIR) + "/linker/msp432p401r.ld";

// Just enough of an image for the script: a vector table and the entry.
std::string program(int vector_entries, const std::string& extra)
{
    return "__attribute__((section(\".intvecs\"))) const unsigned vectors[" + std::to_string(vector_entries) +
           "] = {0x20010000};\n"
           "void Reset_Handler(void) { for (;;) { } }\n" +
           extra + "\n";
}

struct BrokenLink {
    const char* name;
    int vector_entries;
    const char* extra;
    const char* message; // nullptr: the link must succeed
    friend void PrintTo(const BrokenLink& c, std::ostream* os) { *os << c.name; }
};

class LinkerScript : public ::testing::TestWithParam<BrokenLink> {
};

TEST_P(LinkerScript, RefusesWhatBreaksTheLayout)
{
    const BrokenLink& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto source = dir.path() / "probe.c";
    std::ofstream(source) << program(c.vector_entries, c.extra);

    const CommandResult link = run_command(
        "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -nostdlib -T " +
        shell_word(linker_script) + " " + shell_word(source.string()) + " -o " + shell_word((dir.path() / "probe.elf").string()));

    if (c.message == nullptr) {
        EXPECT_EQ(link.status, 0) << link.output;
    } else {
        EXPECT_NE(link.status, 0) << "linked although it should not";
        EXPECT_NE(link.output.find(c.message), std::string::npos) << link.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, LinkerScript,
    ::testing::Values(
        // The control: the probe itself links, so every refusal below is the fault's.
        BrokenLink{"Sound", 57, "", nullptr},
        BrokenLink{"BssIntoStack", 57, "char big[65100];", "static storage (.bss, .data) runs into the stack"},
        BrokenLink{"DataIntoStack", 57, "char big[65100] = {1};", "static storage (.bss, .data) runs into the stack"},
        BrokenLink{"ShortVectorTable", 56, "", "vector table (.intvecs) is not 228 bytes"},
        BrokenLink{"LongVectorTable", 58, "", "vector table (.intvecs) is not 228 bytes"},
        BrokenLink{"HeapSection", 57, "__attribute__((section(\".heap\"))) char heap[64];",
                   "a .heap section is linked"},
        BrokenLink{"Malloc", 57, "void* malloc(__SIZE_TYPE__ n) { (void)n; return 0; }", "malloc or _sbrk is linked"},
        BrokenLink{"Sbrk", 57, "void* _sbrk(int n) { (void)n; return 0; }", "malloc or _sbrk is linked"},
        BrokenLink{"FlashOverflow", 57, "const char blob[300000] = {1};",
                   "code and initial values do not fit the 256 KB main flash"},
        BrokenLink{"ThreadLocal", 57, "__thread int counter = 1;", "thread-local storage is linked"}),
    CaseName());

} // namespace
} // namespace trellow::image_checks
