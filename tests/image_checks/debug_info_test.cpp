// The images' debug information as gdb-multiarch reads it: every function
// where its symbol says, in its own source file, and nothing of the code the
// linker dropped. Dropped code used to keep address 0 in the debug
// information, where the vector table and the first functions lie.
#include <cstdint>
#include <regex>
#include <set>

#include "sim/base/hex.h"
#include "tests/image_checks/readelf_image.h"
#include "tests/support/process.h"

namespace trellow::image_checks {
namespace {

// gdb in batch mode, one -ex per command so that a failing command does not
// end the rest; each command's output follows a "@@ <n>" line. The timeout
// keeps a confused gdb from hanging the test.
std::vector<std::string> run_gdb(const std::string& image, const std::vector<std::string>& commands)
{
    std::string line = "timeout 120 gdb-multiarch -nx -batch -ex 'set breakpoint pending off'";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        line += " -ex " + shell_word("echo @@ " + std::to_string(i) + "\\n") + " -ex " + shell_word(commands[i]);
    }
    const CommandResult r = run_command(line + " " + shell_word(image) + " </dev/null");
    // Its status is the last command's, which may fail on purpose.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.output;
    std::vector<std::string> replies(commands.size());
    const std::regex marker(R"(^@@ (\d+)$)");
    std::istringstream lines(r.output);
    std::size_t current = commands.size();
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, marker)) {
            current = std::stoul(m[1]);
        } else if (current < commands.size()) {
            replies[current] += text + "\n";
        }
    }
    return replies;
}

// The file, relative to the checkout, that defines each of the firmware's
// own functions; everything else comes from the C library.
std::string own_source(const std::string& function)
{
    static const std::map<std::string, std::string> files = {
        {"main", "app/main.cpp"},
        {"toggle", "include/trellow.h"},
        {"uart_println", "include/trellow.h"},
        {"exercise_2", "app/exercise_2.cpp"},
        {"exercise_3", "app/exercise_3.cpp"},
        {"exercise_4", "app/exercise_4.cpp"},
        {"print_and_increment", "app/exercise_4.cpp"},
        {"exercise_5", "app/exercise_5.cpp"},
        {"exercise_5_iteration", "app/exercise_5.cpp"},
        {"(anonymous namespace)::wait()", "app/exercise_5.cpp"},
        {"SystemInit", "board/system_msp432p401r.cpp"},
        {"SystemCoreClockUpdate", "board/system_msp432p401r.cpp"},
        {"Reset_Handler", "board/startup_msp432p401r_ccs.cpp"},
        {"_c_int00", "board/runtime_startup.cpp"},
        {"trellow_start_c_environment", "board/runtime_startup.cpp"},
        {"trellow_exit", "board/runtime_startup.cpp"},
        {"trellow_exit_loop", "board/runtime_startup.cpp"},
    };
    if (const auto found = files.find(function); found != files.end()) {
        return found->second;
    }
    if (function.ends_with("_Handler") || function.ends_with("_IRQHandler")) {
        return "board/startup_msp432p401r_ccs.cpp"; // Default_Handler and its aliases
    }
    return "";
}

// The functions of the firmware's sources that are never inlined (the
// board helpers may be, and then an image holds them without a symbol).
const std::vector<std::string> firmware_functions = {
    "main", "exercise_2", "exercise_3", "exercise_4", "print_and_increment", "exercise_5",
    "exercise_5_iteration", "SystemInit", "SystemCoreClockUpdate", "Reset_Handler", "_c_int00",
    "trellow_start_c_environment", "trellow_exit"};

std::string hex_address(std::uint32_t address)
{
    return sim::hex(address, 0, sim::HexCase::Lower);
}

std::string gdb_name(const std::string& name)
{
    return name.find_first_of("():") == std::string::npos ? name : "'" + name + "'";
}

struct Function {
    std::string name;
    std::uint32_t address;
    std::uint32_t size; // of the code at the address (an alias may say 0)
};

std::vector<Function> functions_of(const ReadelfImage& image)
{
    std::map<std::uint32_t, std::uint32_t> size_at;
    for (const ReadelfSymbol& s : image.symbols()) {
        if (s.type == "FUNC" && s.section != "UND") {
            size_at[s.address()] = std::max(size_at[s.address()], s.size);
        }
    }
    std::vector<Function> found;
    for (const ReadelfSymbol& s : image.symbols()) {
        if (s.type == "FUNC" && s.section != "UND") {
            found.push_back({s.name, s.address(), size_at[s.address()]});
        }
    }
    return found;
}

using DebugInfo = ShippedImageTest;

TEST_P(DebugInfo, EveryFunctionIsOneLocationAtItsSymbolInItsOwnSourceFile)
{
    const std::vector<Function> functions = functions_of(image());
    ASSERT_FALSE(functions.empty());
    std::vector<std::string> commands;
    for (const Function& f : functions) {
        commands.push_back("info line *" + hex_address(f.address));
        commands.push_back("break " + gdb_name(f.name));
    }
    const std::vector<std::string> replies = run_gdb(image().path(), commands);
    // Line 23 of "./include/trellow.h" starts at address 0x160 <toggle> and ends at ...
    const std::regex line_reply(R"re(^Line \d+ of "([^"]+)" starts at address (0x[0-9a-f]+) )re");
    // Breakpoint 2 at 0x160: file ./include/trellow.h, line 23.
    const std::regex break_reply(R"re(^Breakpoint \d+ at (0x[0-9a-f]+): file ([^,]+), line \d+\.\n$)re");
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const Function& f = functions[i];
        SCOPED_TRACE(f.name + " at " + hex_address(f.address));
        const std::string& line = replies[2 * i];
        const std::string& brk = replies[2 * i + 1];
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, line_reply)) << line;
        const std::string file = m[1];
        EXPECT_EQ(m[2], hex_address(f.address)) << "a line starts at the function's first instruction: " << line;
        const std::string own = own_source(f.name);
        if (own.empty()) {
            EXPECT_NE(file.find("newlib/libc/"), std::string::npos) << "a C library function: " << line;
        } else {
            EXPECT_EQ(file, "./" + own) << line;
        }
        ASSERT_TRUE(std::regex_match(brk, m, break_reply)) << "one location with its source line: " << brk;
        const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
        EXPECT_GE(at, f.address) << brk;
        EXPECT_LT(at, f.address + std::max(f.size, 2u)) << brk;
        EXPECT_EQ(m[2], file) << brk;
    }
}

TEST_P(DebugInfo, BreakOnAFunctionTheImageDoesNotHoldFails)
{
    std::vector<std::string> absent;
    for (const std::string& name : firmware_functions) {
        if (!image().defines(name)) {
            absent.push_back(name);
        }
    }
    ASSERT_FALSE(absent.empty()) << "every image drops SystemCoreClockUpdate and three exercises";
    std::vector<std::string> commands;
    for (const std::string& name : absent) {
        commands.push_back("break " + name);
    }
    const std::vector<std::string> replies = run_gdb(image().path(), commands);
    for (std::size_t i = 0; i < absent.size(); ++i) {
        EXPECT_EQ(replies[i], "Function \"" + absent[i] + "\" not defined.\n") << absent[i];
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, DebugInfo, ::testing::ValuesIn(shipped_images), CaseName());

TEST(DebugInfoOnTarget, BacktraceFromUartPrintlnReadsTheCallChainUpToMain)
{
    const std::string image = firmware_file("trellow-exercise5", ".elf");
    ASSERT_TRUE(std::filesystem::exists(image)) << image;
    // The simulator's gdb stub, on a port of its own choosing.
    test::Process stub({TRELLOW_SIM_PATH, image, "--gdb", "0"}, "debug-info-stub");
    const std::uint16_t port = stub.gdb_port(10'000);
    ASSERT_NE(port, 0u) << "the simulator did not listen";
    const std::vector<std::string> replies =
        run_gdb(image, {"target remote :" + std::to_string(port), "break uart_println", "continue", "bt", "kill"});
    std::vector<std::string> frames;
    const std::regex frame(R"(^#\d+ +(?:0x[0-9a-f]+ in )?([A-Za-z_][A-Za-z0-9_:]*) ?\()");
    std::istringstream lines(replies[3]);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_search(text, m, frame)) {
            frames.push_back(m[1]);
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"uart_println", "exercise_5_iteration", "exercise_5", "main"}))
        << replies[3];
}

} // namespace
} // namespace trellow::image_checks
