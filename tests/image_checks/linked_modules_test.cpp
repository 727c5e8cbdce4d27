// Every image links all four exercise modules; the linker must keep the one
// main calls and drop the others.
#include <map>
#include <set>

#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

// What each exercise module brings into an image when it is kept.
const std::map<int, std::vector<std::string>> module_symbols = {
    {2, {"exercise_2"}},
    {3, {"exercise_3", "exercise_3::delay"}},
    {4, {"exercise_4", "print_and_increment", "exercise_4::delay"}},
    {5, {"exercise_5", "exercise_5_iteration"}},
};

// The exercise each image is built to run; 0 for trellow.elf, whose
// exercise is the build's choice (TRELLOW_EXERCISE) and read from its main.
const std::map<std::string, int> built_exercise = {
    {"trellow", 0},           {"trellow-exercise2", 2}, {"trellow-exercise3", 3},
    {"trellow-exercise4", 4}, {"trellow-exercise5", 5}};

std::string entry_name(int exercise) { return "exercise_" + std::to_string(exercise); }

// The exercises whose entry main calls.
std::set<int> exercises_called_by_main(const ReadelfImage& image)
{
    std::set<int> called;
    for (const Instruction& insn : image.disassemble("main")) {
        if (insn.mnemonic != "bl" && insn.mnemonic != "b" && insn.mnemonic != "b.w") {
            continue;
        }
        const auto target = static_cast<std::uint32_t>(std::stoul(insn.operands, nullptr, 16));
        for (const auto& [exercise, symbols] : module_symbols) {
            const std::vector<ReadelfSymbol> entry = image.symbols_named(entry_name(exercise));
            if (!entry.empty() && entry.front().address() == target) {
                called.insert(exercise);
            }
        }
    }
    return called;
}

using LinkedModules = ShippedImageTest;

TEST_P(LinkedModules, MainCallsOneExerciseAndOnlyItsModuleIsKept)
{
    const std::set<int> called = exercises_called_by_main(image());
    ASSERT_EQ(called.size(), 1u) << "main must be one call of an exercise entry";
    const int runs = *called.begin();
    if (built_exercise.at(GetParam()) != 0) {
        EXPECT_EQ(runs, built_exercise.at(GetParam()));
    }
    for (const auto& [exercise, symbols] : module_symbols) {
        for (const std::string& name : symbols) {
            EXPECT_EQ(image().defines(name), exercise == runs)
                << name << (exercise == runs ? " missing" : " should have been dropped");
        }
    }
}

// Each exercise module carries its own copy of the helpers; the image keeps
// at most one out-of-line copy (a call may also have been inlined).
TEST_P(LinkedModules, KeepsAtMostOneCopyOfEachHelper)
{
    for (const char* helper : {"toggle", "uart_println"}) {
        EXPECT_LE(image().symbols_named(helper).size(), 1u) << helper;
    }
}

// The library's integer-only printf: the full one would bring in the
// floating-point conversion code and need a deeper stack, of which there
// are only 512 bytes.
TEST_P(LinkedModules, FormattedOutputIsTheIntegerOnlyPrintf)
{
    EXPECT_EQ(image().symbol("vfprintf").value, image().symbol("__i_vfprintf").value);
    EXPECT_FALSE(image().defines("__d_vfprintf"));
    EXPECT_FALSE(image().defines("__f_vfprintf"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, LinkedModules, ::testing::ValuesIn(shipped_images), CaseName());

// The tests of an exercise run its own image; trellow.elf must be that image
// for the exercise the build chose (make EXERCISE=N), byte for byte, so what
// they show holds for the image that is flashed.
TEST(ShippedImage, IsTheImageOfTheExerciseItsMainCalls)
{
    const std::set<int> called = exercises_called_by_main(shipped("trellow"));
    ASSERT_EQ(called.size(), 1u) << "main must be one call of an exercise entry";
    const std::string own = "trellow-exercise" + std::to_string(*called.begin());
    for (const char* suffix : {".elf", ".bin"}) {
        EXPECT_EQ(read_bytes(firmware_file("trellow", suffix)), read_bytes(firmware_file(own, suffix)))
            << "trellow" << suffix << " and " << own << suffix;
    }
}

} // namespace
} // namespace trellow::image_checks
