// --flash-file: the flash kept across runs, created from the image when
// absent, refused before the run when it cannot be the flash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/cli/cli_support.h"

using namespace trellow::cli_tests;

namespace {

// Runs the simulator on an image that programs its own flash, then checks the file given to
// --flash-file. One test takes a single file through two runs and edits it in between, so the
// second run has to start from what is on disk. The other offers a three-byte file and a
// directory, and expects exit status 2 with the reason on stderr.
constexpr std::size_t kFlashSize = 0x4'0000;

std::vector<char> contents(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads in the host's byte order and checks no bounds: at + 4 must not pass the end of bytes,
// which is why the caller asserts the size first.
std::uint32_t word_at(const std::vector<char>& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::filesystem::path fresh(const char* name)
{
    const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
    // A file left by an aborted run would be loaded instead of created; removing one that is
    // absent is no error.
    std::filesystem::remove(p);
    return p;
}

TEST(FlashFile, CreatedFromTheImageAndKeptAcrossRuns)
{
    const std::filesystem::path p = fresh("trellow-flash-kept.bin");
    const Outcome first = sim({test_image("flash-program"), "--quiet", "--time", "0.1", "--flash-file", p.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<char> bytes = contents(p);
    ASSERT_EQ(bytes.size(), kFlashSize);
    EXPECT_EQ(word_at(bytes, 0x3'F010), 0x1234'5678u); // what the firmware programmed
    EXPECT_EQ(word_at(bytes, 0x3'0000), 0xFFFF'FFFFu); // erased, outside the image

    // Bits cleared in the file stay cleared: the next run starts from it.
    std::memset(bytes.data() + 0x3'0000, 0, 4);
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the second run opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const Outcome second = sim({test_image("flash-program"), "--quiet", "--time", "0.1", "--flash-file", p.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    bytes = contents(p);
    EXPECT_EQ(word_at(bytes, 0x3'0000), 0u);
    EXPECT_EQ(word_at(bytes, 0x3'F010), 0x1234'5678u);
    std::filesystem::remove(p);
}

TEST(FlashFile, OfTheWrongSizeOrKindIsRefusedAndLeftAlone)
{
    const std::filesystem::path p = fresh("trellow-flash-short.bin");
    std::ofstream(p, std::ios::binary).write("abc", 3);
    const Outcome short_file = sim({test_image("flash-program"), "--flash-file", p.string()});
    EXPECT_EQ(short_file.status, 2) << short_file.err;
    EXPECT_NE(short_file.err.find("3 bytes, not the flash's 262144"), std::string::npos) << short_file.err;
    EXPECT_EQ(contents(p).size(), 3u);
    EXPECT_EQ(short_file.out, "");
    std::filesystem::remove(p);

    const Outcome directory =
        sim({test_image("flash-program"), "--flash-file", std::filesystem::temp_directory_path().string()});
    EXPECT_EQ(directory.status, 2) << directory.err;
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
}

} // namespace
