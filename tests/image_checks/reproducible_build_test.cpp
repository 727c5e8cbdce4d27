// The same sources give the same image bytes wherever the checkout lies and
// however its build directory was configured: the firmware is built in two
// copies of the tree, in folders whose paths differ in length, one configured
// as Release and one with no build type, and every image file is compared
// byte for byte.
#include <algorithm>

#include "tests/image_checks/readelf_image.h"

namespace trellow::image_checks {
namespace {

namespace fs = std::filesystem;

// What the firmware build reads: the top-level list, the toolchain and
// image rules, the firmware sources and the test images.
const std::vector<std::string> firmware_tree = {"CMakeLists.txt", "cmake", "board", "app",
                                                "include",        "linker", "tests/test_images"};

void copy_firmware_tree(const fs::path& to)
{
    for (const std::string& part : firmware_tree) {
        fs::create_directories((to / part).parent_path());
        fs::copy(fs::path(TRELLOW_SOURCE_DIR) / part, to / part, fs::copy_options::recursive);
    }
}

// Configures and builds the firmware as the Makefile does, with `extra` on
// the configure line; the output, if the build failed.
std::string build_firmware(const fs::path& checkout, const std::string& extra)
{
    const std::string build = (checkout / "build/cmake-firmware").string();
    const CommandResult r = run_command(
        "timeout 240 cmake -S " + shell_word(checkout.string()) + " -B " + shell_word(build) +
        " -DCMAKE_TOOLCHAIN_FILE=" + shell_word((checkout / "cmake/arm-none-eabi.cmake").string()) +
        " " + extra + " -DTRELLOW_EXERCISE=5 -DTRELLOW_FIRMWARE_OUTPUT_DIR=" +
        shell_word((checkout / "build/firmware").string()) + " && timeout 240 cmake --build " + shell_word(build) +
        " -j 2");
    return r.status == 0 ? "" : r.output;
}

// Image files (.elf, .hex, .bin) anywhere under the checkout's build
// folder, by their path relative to it.
std::map<std::string, std::vector<std::uint8_t>> images_of(const fs::path& checkout)
{
    const fs::path dir = checkout / "build";
    std::map<std::string, std::vector<std::uint8_t>> images;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".elf" || ext == ".hex" || ext == ".bin")) {
            images[fs::relative(entry.path(), dir).string()] = read_bytes(entry.path());
        }
    }
    return images;
}

bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(ReproducibleBuild, TwoCheckoutsInDifferentFoldersGiveIdenticalImages)
{
    TempDir root;
    ASSERT_FALSE(root.path().empty());
    const fs::path near = root.path() / "a";
    const fs::path far = root.path() / "a-much-longer-folder-name" / "checkout";
    // A build type must not reach the images (CMake's Release flags would put
    // -O3 ahead of -Os, and into the debug information).
    const std::vector<std::pair<fs::path, std::string>> builds = {{near, "-DCMAKE_BUILD_TYPE=Release"},
                                                                  {far, ""}};
    for (const auto& [checkout, extra] : builds) {
        copy_firmware_tree(checkout);
        const std::string failure = build_firmware(checkout, extra);
        ASSERT_EQ(failure, "") << "firmware build in " << checkout;
    }
    const auto first = images_of(near);
    const auto second = images_of(far);
    ASSERT_GE(first.size(), 3 * shipped_images.size()) << "every shipped image as .elf, .hex and .bin";
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, bytes] : first) {
        SCOPED_TRACE(name);
        ASSERT_EQ(second.count(name), 1u);
        const std::vector<std::uint8_t>& other = second.at(name);
        const auto differ = std::mismatch(bytes.begin(), bytes.end(), other.begin(), other.end());
        EXPECT_TRUE(differ.first == bytes.end() && differ.second == other.end())
            << "first difference at byte " << (differ.first - bytes.begin()) << " of " << bytes.size() << " and "
            << other.size();
        // Neither the folder of the checkout nor that of the build.
        EXPECT_FALSE(contains(bytes, root.path().string())) << "a host path is in the image";
    }
}

} // namespace
} // namespace trellow::image_checks
