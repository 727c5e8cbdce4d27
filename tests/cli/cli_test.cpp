// trellow-sim as a person uses it: what it prints where, and its exit status.
#include <gtest/gtest.h>

#include <png.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>

#include "tests/cli/cli_support.h"
#include "tests/support/addresses.h"
#include "tests/support/case_name.h"

using namespace trellow::cli_tests;
using namespace trellow::test::addresses;
using trellow::test::TinyElf;
using trellow::test::TinyProgram;
namespace thumb = trellow::test::thumb;

namespace {

// Takes a path so that BadOutputs can read its private copy back and compare it with the shipped
// image.
std::vector<std::uint8_t> firmware_bytes_of(const std::filesystem::path& p)
{
    const std::string s = read_text(p);
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> firmware_bytes() { return firmware_bytes_of(kFirmware); }

// ----------------------------------------------------------- bad input

struct BadInput {
    const char* name;
    // A function, not a path, so that each file is made when its own case runs and not while the
    // table is built. The lambdas below capture nothing and therefore convert to this plain
    // pointer.
    std::filesystem::path (*make)();
    // A fragment that the one line on stderr must contain.
    const char* message;
};

// The first `n` bytes of the shipped image. The minimum keeps resize from padding the file with
// zeros when `n` is larger than the image, and the length in the name keeps the cases from writing
// over each other's file.
std::filesystem::path truncated_to(std::size_t n)
{
    std::vector<std::uint8_t> b = firmware_bytes();
    b.resize(std::min(n, b.size()));
    return TinyElf::write_file("truncated-" + std::to_string(n) + ".elf", b);
}

// The smallest image that can pass: 64 bytes whose first two words are the initial stack pointer
// and the reset entry. The cases spoil one thing at a time, either through the arguments or in the
// TinyElf returned. `at` moves the table away from address 0. The words are copied in the host's
// byte order, so the host must be little-endian, as the chip is.
TinyElf arm_image(std::uint32_t sp, std::uint32_t reset, std::uint32_t at = 0)
{
    TinyElf e;
    std::vector<std::uint8_t> flash(64, 0);
    std::memcpy(flash.data(), &sp, 4);
    std::memcpy(flash.data() + 4, &reset, 4);
    e.segments.push_back({at, at, flash, 0});
    return e;
}

// An Intel HEX record: its length, address, type, data and checksum.
std::string hex_record(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    // The address goes out high byte first. The length has one byte, so `data` may hold at most
    // 255.
    std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    r.insert(r.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : r) sum += b;
    // The checksum is the negated sum, so that all the bytes of a record add up to 0 modulo 256.
    // For kVectors at address 0 they add up to 0x6A, which makes the checksum 0x96; an end record
    // adds up to 1 and ends in FF, giving ":00000001FF".
    r.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (const std::uint8_t b : r) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

// A vector table that passes: SP at the top of SRAM, reset in flash.
const std::vector<std::uint8_t> kVectors = {0x00, 0x00, 0x01, 0x20, 0x41, 0x00, 0x00, 0x00};

std::filesystem::path hex_file(const std::string& name, const std::string& text)
{
    return TinyElf::write_file(name + ".hex", {text.begin(), text.end()});
}

// Adds the end-of-file record (type 1) unless a case is about its absence. The third argument is
// what tells this overload from the one above.
std::filesystem::path hex_file(const std::string& name, const std::string& records, bool end)
{
    return hex_file(name, records + (end ? hex_record(1, 0, {}) : ""));
}

// Most entries start from something valid and break one thing, so the message can come from one
// check only. In hex_past_flash the type 2 record sets a base of 0x3FFF * 16 = 0x3FFF0; with
// offset 0xE the three bytes land at 0x3FFFE, 0x3FFFF and 0x40000, and only the last is outside.
// hex_twice writes the byte at address 4 again, which the vector table already gave.
const BadInput kBadInputs[] = {
    {"missing_file", [] { return std::filesystem::path("/nonexistent/trellow.elf"); }, "no such file"},
    {"directory", [] { return TinyElf::dir(); }, "is a directory"},
    {"empty_file", [] { return TinyElf::write_file("empty.elf", {}); }, "not an ELF file"},
    {"text_file",
     [] {
         const std::string t = "counter = 0\r\n";
         return TinyElf::write_file("text.elf", {t.begin(), t.end()});
     },
     "not an ELF file"},
    // A small host program: the simulator itself outgrows the size limit
    // when built with the sanitizers.
    {"host_elf64", [] { return std::filesystem::path("/bin/true"); }, "not a 32-bit ELF"},
    {"x86_elf32",
     [] {
         TinyElf e = arm_image(0x2001'0000, 0x41);
         e.machine = 3; // EM_386
         return e.write("x86");
     },
     "not an ARM ELF"},
    {"big_endian",
     [] {
         TinyElf e = arm_image(0x2001'0000, 0x41);
         e.data = 2;
         return e.write("big_endian");
     },
     "not a little-endian ELF"},
    {"segment_outside_memory",
     [] {
         TinyElf e = arm_image(0x2001'0000, 0x41);
         // Added behind a valid vector table, so the segment's place is the only thing wrong.
         e.segments.push_back({0x3000'0000, 0x3000'0000, {1, 2, 3, 4}, 0});
         return e.write("outside");
     },
     "lies outside flash and SRAM"},
    {"segment_past_flash",
     [] {
         TinyElf e = arm_image(0x2001'0000, 0x41);
         // Four bytes from 0x3FFFE reach 0x40001, while the flash ends at 0x3FFFF. The start alone
         // is inside, so a check that looks only at the start would let this through.
         e.segments.push_back({0x3'FFFE, 0x3'FFFE, {1, 2, 3, 4}, 0});
         return e.write("past_flash");
     },
     "lies outside flash and SRAM"},
    {"nothing_at_zero", [] { return arm_image(0x2001'0000, 0x141, 0x100).write("no_vectors"); },
     "no vector table at address 0"},
    {"stack_not_in_sram", [] { return arm_image(0x0000'1000, 0x41).write("bad_sp"); },
     "initial stack pointer 0x00001000 is not in SRAM"},
    {"reset_not_in_flash", [] { return arm_image(0x2001'0000, 0x2000'0001).write("bad_reset"); },
     "reset entry 0x20000001 is not in flash"},
    {"truncated_header", [] { return truncated_to(40); }, "truncated"},
    {"truncated_program_headers", [] { return truncated_to(100); }, "truncated"},
    {"truncated_segment", [] { return truncated_to(0x1100); }, "truncated"},
    {"truncated_sections", [] { return truncated_to(firmware_bytes().size() - 16); }, "truncated"},
    // Files that are no image, or that no image could be: refused before
    // the loader blocks on them or reads them into memory.
    {"fifo_without_writer",
     [] {
         const std::filesystem::path p = TinyElf::dir() / "image.fifo";
         // mkfifo fails if the name exists, and an earlier run may have left it there.
         std::filesystem::remove(p);
         ::mkfifo(p.c_str(), 0600);
         // No one ever opens the other end, so a loader that simply opened the file for reading
         // would hang until the time limit in sim() ended it with status 124 instead of 2.
         return p;
     },
     "is a FIFO"},
    {"endless_device", [] { return std::filesystem::path("/dev/zero"); }, "is a character device"},
    {"larger_than_any_image",
     [] {
         // Real firmware at the front, so the header and segments are in order and the size alone
         // is the reason to refuse. The length is 67108865 bytes, one more than 64 MiB.
         const std::filesystem::path p = TinyElf::write_file("huge.elf", firmware_bytes());
         std::filesystem::resize_file(p, (64u << 20) + 1); // sparse: costs no disk
         return p;
     },
     "larger than any image for this chip could be (limit 64 MiB)"},
    {"read_error", [] { return std::filesystem::path("/proc/self/mem"); }, "cannot be read (Input/output error)"},
    {"symlink_loop",
     [] {
         const std::filesystem::path dir = TinyElf::dir();
         // Creating a symbolic link fails when its name is taken, so links from an earlier run go
         // first.
         std::filesystem::remove(dir / "loop-a");
         std::filesystem::remove(dir / "loop-b");
         // The targets are relative and resolve in the links' own directory. The first link points
         // at a name that does not exist yet, which a symbolic link may do; the second closes the
         // loop.
         std::filesystem::create_symlink("loop-b", dir / "loop-a");
         std::filesystem::create_symlink("loop-a", dir / "loop-b");
         return dir / "loop-a";
     },
     "symbolic link loop"},
    // Intel HEX and binary files, as objcopy makes them and as they break.
    {"hex_bad_checksum", [] { return hex_file("checksum", ":0800000000000120410000003F\n", true); }, "line 1: checksum mismatch"},
    {"hex_not_a_record", [] { return hex_file("text", "counter = 0\r\n", true); }, "line 1: not an Intel HEX record"},
    {"hex_odd_digits", [] { return hex_file("odd", ":0800000000000120410000000\n", true); }, "expected pairs of hex digits"},
    {"hex_short_record", [] { return hex_file("short", ":0800000000000120F7\n", true); }, "does not match its byte count"},
    {"hex_without_end", [] { return hex_file("no_end", hex_record(0, 0, kVectors), false); }, "no end-of-file record"},
    {"hex_unknown_type", [] { return hex_file("type", hex_record(0, 0, kVectors) + hex_record(7, 0, {1}), true); },
     "line 2: unknown record type 7"},
    {"hex_outside_memory",
     [] { return hex_file("outside", hex_record(0, 0, kVectors) + hex_record(4, 0, {0x30, 0x00}) + hex_record(0, 0, {1}), true); },
     "line 3: bytes at 0x30000000, outside flash and SRAM"},
    {"hex_past_flash",
     [] { return hex_file("past_flash", hex_record(0, 0, kVectors) + hex_record(2, 0, {0x3F, 0xFF}) + hex_record(0, 0xE, {1, 2, 3}), true); },
     "line 3: bytes at 0x00040000, outside flash and SRAM"},
    {"hex_twice", [] { return hex_file("twice", hex_record(0, 0, kVectors) + hex_record(0, 4, {1}), true); },
     "line 2: a second byte for 0x00000004"},
    {"hex_blank_line", [] { return hex_file("blank", hex_record(0, 0, kVectors) + "\n", true); }, "line 2: empty line"},
    {"hex_empty", [] { return hex_file("empty", "", false); }, "no end-of-file record"},
    {"hex_nothing_at_zero", [] { return hex_file("no_vectors", hex_record(0, 0x100, kVectors), true); },
     "no vector table at address 0"},
    {"hex_fifo",
     [] {
         // As for the ELF case: the name must be free for mkfifo. The .hex ending makes sure this
         // format's reading does not block on a FIFO either.
         const std::filesystem::path p = TinyElf::dir() / "image-fifo.hex";
         std::filesystem::remove(p);
         ::mkfifo(p.c_str(), 0600);
         return p;
     },
     "is a FIFO, not an image file"},
    {"bin_empty", [] { return TinyElf::write_file("empty.bin", {}); }, "empty.bin: empty"},
    {"bin_larger_than_flash", [] { return TinyElf::write_file("big.bin", std::vector<std::uint8_t>(256 * 1024 + 1)); },
     "262145 bytes, more than the flash holds (262144)"},
    {"bin_of_text",
     [] {
         // A raw binary has no header to check, so text is caught only by what it means as a
         // vector table: the first four characters, "coun", read as a stack pointer of 0x6E756F63.
         const std::string t = "counter = 0\r\n";
         return TinyElf::write_file("text.bin", {t.begin(), t.end()});
     },
     "is not in SRAM"},
    {"bin_directory",
     [] {
         const std::filesystem::path p = TinyElf::dir() / "folder.bin";
         // Does nothing if the directory is there already, so no removal is needed before it.
         std::filesystem::create_directories(p);
         return p;
     },
     "is a directory, not an image file"},
};

class BadImage : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadImage, OneLineOnStderrAndStatus2)
{
    const std::filesystem::path image = GetParam().make();
    // The cycle limit matters only if an image is wrongly accepted: the run then ends soon and the
    // status fails the test, instead of the firmware running until the time limit.
    const Outcome o = sim({image.string(), "--cycles", "1000"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    // Exactly one line end, so neither a second message nor a summary may follow the refusal.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // rfind with position 0 can match only at the very start, which makes it a test for the
    // prefix.
    EXPECT_EQ(o.err.rfind("trellow-sim: " + image.string() + ": ", 0), 0u) << "names the file: " << o.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, BadImage, ::testing::ValuesIn(kBadInputs),
                         trellow::test::CaseName());

TEST(Cli, UnreadableFile)
{
    // Permission bits do not stop root, so the refusal under test could not happen there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::filesystem::path p = TinyElf::write_file("unreadable.elf", firmware_bytes());
    std::filesystem::permissions(p, std::filesystem::perms::none);
    const Outcome o = sim({p.string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("cannot be read"), std::string::npos) << o.err;
}

struct BadOption {
    const char* name;
    // The whole command line after the program's name, image included, so that a case can leave
    // the image out.
    std::vector<std::string> args;
    const char* message;
};

class BadOptions : public ::testing::TestWithParam<BadOption> {};

// The checks are those for bad images, except that the line need not name the image after the
// prefix, because here an option is at fault.
TEST_P(BadOptions, OneLineOnStderrAndStatus2)
{
    const Outcome o = sim(GetParam().args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("trellow-sim: ", 0), 0u) << o.err;
}

// The image is the good one throughout, so whatever is refused is the option. Several values sit
// right at a bound: 18446744073709551616 is 2^64, one more than 64 bits hold; 65536 is one past
// the last port. 2^64 cycles at 3 MHz last 6148914691236.5 s, so 6148914691236 is the last whole
// second allowed and 6148914691237 the first refused. At offset 0xFFFFFFFC, adding the word's 4
// bytes in 32 bits gives 0, which must not count as inside the table.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadOptions,
    ::testing::Values(BadOption{"no_image", {}, "image is required"},
                      BadOption{"tlv_without_value", {kFirmware, "--tlv", "0x4c"}, "expected OFFSET=VALUE"},
                      BadOption{"i2c_unknown_device", {kFirmware, "--i2c", "frob@0x48"}, "unknown device 'frob'"},
                      BadOption{"i2c_no_such_bus", {kFirmware, "--i2c", "b4:temp@0x48"}, "no eUSCI_B4"},
                      BadOption{"i2c_address_past_7_bits", {kFirmware, "--i2c", "temp@0x80"}, "7-bit"},
                      BadOption{"i2c_temperature_not_a_number", {kFirmware, "--i2c", "temp=warm@0x48"},
                                "degrees Celsius"},
                      BadOption{"i2c_without_address", {kFirmware, "--i2c", "eeprom"}, "expected [bN:]"},
                      BadOption{"attach_without_module", {kFirmware, "--attach", "spi"}, "expected i2c:Bn:"},
                      BadOption{"attach_unknown_bus", {kFirmware, "--attach", "usb:B0:loopback"}, "unknown bus 'usb'"},
                      BadOption{"attach_no_such_module", {kFirmware, "--attach", "spi:C0:loopback"}, "no eUSCI 'C0'"},
                      BadOption{"attach_i2c_on_an_a", {kFirmware, "--attach", "i2c:A1:lm75@0x48"}, "eUSCI_B0 to B3 only"},
                      BadOption{"attach_spi_device_on_i2c", {kFirmware, "--attach", "i2c:B0:flash25@0x50"},
                                "unknown I2C device 'flash25'"},
                      BadOption{"attach_i2c_without_address", {kFirmware, "--attach", "i2c:B0:eeprom24"}, "needs @ADDRESS"},
                      BadOption{"attach_spi_with_address", {kFirmware, "--attach", "spi:A1:flash25@0x50"}, "no address"},
                      BadOption{"attach_unknown_setting", {kFirmware, "--attach", "i2c:B0:eeprom24@0x50,size=9"},
                                "unknown setting 'size=9'"},
                      BadOption{"display_png_without_a_display", {kFirmware, "--display-png", "x.png"},
                                "no display on a bus"},
                      BadOption{"display_png_over_the_image",
                                {kFirmware, "--attach", "i2c:B0:ssd1306@0x3C", "--display-png", kFirmware},
                                "refusing to write over it"},
                      BadOption{"attach_two_on_one_spi_bus",
                                {kFirmware, "--attach", "spi:B0:loopback", "--attach", "spi:B0:flash25"},
                                "EUSCI_B0's SPI bus has a device already"},
                      BadOption{"attach_two_at_one_address",
                                {kFirmware, "--attach", "i2c:B2:lm75@0x48", "--attach", "i2c:B2:eeprom24@0x48"},
                                "eUSCI_B2 has a device at that address already"},
                      BadOption{"tlv_outside_table", {kFirmware, "--tlv", "0x400=1"}, "--tlv"},
                      BadOption{"tlv_offset_that_wraps", {kFirmware, "--tlv", "0xFFFFFFFC=1"},
                                "no calibration word at offset 0xFFFFFFFC"},
                      BadOption{"negative_time", {kFirmware, "--time", "-1"}, "--time"},
                      BadOption{"time_nan", {kFirmware, "--time", "nan"}, "--time nan: not a number of seconds"},
                      BadOption{"time_not_a_number", {kFirmware, "--time", "abc"}, "--time abc: not a number of seconds"},
                      BadOption{"time_zero", {kFirmware, "--time", "0"}, "--time 0: must be more than 0 seconds"},
                      BadOption{"time_endless", {kFirmware, "--time", "1e400"}, "more than the longest run"},
                      BadOption{"lines_not_a_number", {kFirmware, "--lines", "three"}, "--lines"},
                      // Counts that wrap or saturate to "no limit" would never stop the run.
                      BadOption{"lines_negative", {kFirmware, "--lines", "-1"}, "--lines -1: expected a whole number"},
                      BadOption{"lines_overflow", {kFirmware, "--lines", "99999999999999999999999"},
                                "more than the largest allowed"},
                      BadOption{"cycles_negative", {kFirmware, "--cycles", "-5"}, "--cycles -5: expected a whole number"},
                      BadOption{"cycles_overflow", {kFirmware, "--cycles", "18446744073709551616"},
                                "more than the largest allowed"},
                      BadOption{"cycles_past_the_bound", {kFirmware, "--cycles", "0xFFFFFFFFFFFFFFFF"},
                                "more than the largest allowed"},
                      BadOption{"gdb_port_overflow", {kFirmware, "--gdb", "65536"}, "--gdb 65536"},
                      // Decimal 1024 is past the table; read as octal it would be 532, inside it.
                      BadOption{"leading_zero_is_not_octal", {kFirmware, "--tlv", "01024=1"}, "offset 0x400"},
                      BadOption{"unknown_option", {kFirmware, "--bogus"}, "--bogus"},
                      BadOption{"press_unknown_button", {kFirmware, "--press", "S3@1"}, "unknown button 'S3'"},
                      BadOption{"press_negative_time", {kFirmware, "--press", "S1@-0.5"}, "--press S1@-0.5: the time"},
                      BadOption{"press_without_time", {kFirmware, "--press", "S1"}, "expected BUTTON@SECONDS"},
                      BadOption{"press_zero_hold", {kFirmware, "--press", "S2@1+0"}, "the hold must be"},
                      BadOption{"type_unknown_escape", {kFirmware, "--type", "a\\q@1"}, "unknown escape \\q"},
                      BadOption{"type_short_hex_escape", {kFirmware, "--type", "a\\x4@1"}, "\\x needs two hex digits"},
                      BadOption{"type_trailing_backslash", {kFirmware, "--type", "a\\@1"}, "a \\ ends the text"},
                      BadOption{"type_negative_time", {kFirmware, "--type", "a@-1"}, "--type a@-1: the time"},
                      // Past the clock's range the message names the range, not "a number".
                      BadOption{"press_past_the_clock", {kFirmware, "--press", "S1@1e300"},
                                "up to 6148914691236 (the latest the virtual clock holds at 3 MHz)"},
                      BadOption{"hold_past_the_clock", {kFirmware, "--press", "S1@1+7e12"},
                                "the hold must be a number of seconds, more than 0, up to 6148914691236"},
                      BadOption{"type_past_the_clock", {kFirmware, "--type", "a@6148914691237"},
                                "--type a@6148914691237: the time must be a number of seconds, 0 or more, up to "
                                "6148914691236"},
                      BadOption{"time_unknown_unit", {kFirmware, "--time", "5min"}, "--time 5min: not a number of seconds"},
                      BadOption{"bounce_zero", {kFirmware, "--bounce", "0ms"}, "--bounce 0ms: must be more than 0"},
                      BadOption{"bounce_not_a_time", {kFirmware, "--bounce", "-5ms"}, "--bounce -5ms: not a time"},
                      // A bare number is seconds, as for every other time: 5 s is no bounce.
                      BadOption{"bounce_bare_seconds", {kFirmware, "--bounce", "5"}, "--bounce 5: longer than a switch chatters, up to 100ms"},
                      BadOption{"time_unit_apart", {kFirmware, "--time", "5 ms"}, "--time 5 ms: not a number"},
                      BadOption{"time_unit_alone", {kFirmware, "--time", "ms"}, "--time ms: not a number"},
                      BadOption{"time_bare_exponent", {kFirmware, "--time", "1e"}, "--time 1e: not a number"},
                      BadOption{"time_units_past_the_run", {kFirmware, "--time", "2000000000ms"}, "more than the longest run"},
                      BadOption{"press_unknown_unit", {kFirmware, "--press", "S1@3ns"}, "--press S1@3ns: the time"},
                      BadOption{"type_signed_time", {kFirmware, "--type", "a@+1"}, "--type a@+1: the time"},
                      BadOption{"serial_unknown_kind", {kFirmware, "--serial", "tcp"}, "the only kind is pty"},
                      BadOption{"serial_no_such_uart", {kFirmware, "--serial", "A4=pty"}, "the only kind is pty"},
                      BadOption{"serial_twice_for_one_uart", {kFirmware, "--serial", "A2=pty", "--serial", "A2=pty"},
                                "that UART has a pty already"},
                      BadOption{"baud_too_slow", {kFirmware, "--baud", "A1=50"}, "110 to 921600"},
                      BadOption{"baud_not_a_number", {kFirmware, "--baud", "fast"}, "expected [An=]BAUD"},
                      BadOption{"trace_unwritable", {kFirmware, "--trace", "/nonexistent/t.jsonl"}, "cannot be written"},
                      BadOption{"vcd_unwritable", {kFirmware, "--vcd", "/nonexistent/t.vcd"}, "--vcd /nonexistent/t.vcd: cannot be written"}),
    trellow::test::CaseName());

// Only the count's form is in question: 0x2 must stop the run after two lines. Read as far as the
// "0" alone, it would not.
TEST(Cli, CountsMayBeHex)
{
    const Outcome o = sim({kFirmware, "--lines", "0x2", "-q"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "counter = 0\r\ncounter = 1\r\n");
}

// ----------------------------------------------------------- outputs

// Every case runs a private copy of the image, which must come out intact.
struct BadOutput {
    const char* name;
    // Builds the arguments when the case runs, because the image copy and its directory are known
    // only then. A case may also prepare files in `dir` first.
    std::vector<std::string> (*args)(const std::string& image, const std::filesystem::path& dir);
    const char* stdout_to; // "": a file of the test's own
    // 1 when an output failed while being written, 2 when the command line was refused before the
    // run.
    int status;
    const char* message;
};

// Clears a name and hands it back, so it can be used inside an expression. remove does not mind a
// missing file. Creating a hard link or a FIFO, by contrast, fails on a name that is taken.
std::filesystem::path fresh(const std::filesystem::path& p)
{
    std::filesystem::remove(p);
    return p;
}

// The two kinds of failure differ in status: a full device shows only on writing and gives 1,
// while a clash between files is found beforehand and gives 2.
const BadOutput kBadOutputs[] = {
    // Output that cannot be written is an error, not silently lost.
    {"trace_to_full_device", [](auto& img, auto&) { return std::vector<std::string>{img, "--trace", "/dev/full"}; }, "",
     1, "--trace /dev/full: cannot be written (No space left on device)"},
    {"vcd_to_full_device", [](auto& img, auto&) { return std::vector<std::string>{img, "--vcd", "/dev/full"}; }, "", 1,
     "--vcd /dev/full: cannot be written (No space left on device)"},
    {"stdout_to_full_device", [](auto& img, auto&) { return std::vector<std::string>{img}; }, "/dev/full", 1,
     "stdout: cannot be written (No space left on device)"},
    // Nothing the run already uses is opened for writing.
    {"trace_and_vcd_to_one_file",
     [](auto& img, auto& dir) {
         // Removed first, so neither output exists when the options are read; the clash has to be
         // noticed even for a file still to be made.
         const std::string f = fresh(dir / "both.out").string();
         return std::vector<std::string>{img, "--trace", f, "--vcd", f};
     },
     "", 2, "is also the --trace output"},
    {"vcd_to_a_hard_link_of_the_trace",
     [](auto& img, auto& dir) {
         // The two names differ but lead to one file, so comparing paths as text would miss it.
         const std::filesystem::path f = TinyElf::write_file("linked.out", {});
         std::filesystem::create_hard_link(f, fresh(dir / "link.out"));
         return std::vector<std::string>{img, "--trace", f.string(), "--vcd", (dir / "link.out").string()};
     },
     "", 2, "is also the --trace output"},
    {"trace_over_the_image", [](auto& img, auto&) { return std::vector<std::string>{img, "--trace", img}; }, "", 2,
     "is the image being run"},
    {"vcd_over_the_image_by_another_path",
     [](auto& img, auto& dir) {
         // Goes up from the directory and back down into it: another spelling of the image's path
         // that leads to the same file.
         return std::vector<std::string>{img, "--vcd", (dir / ".." / dir.filename() / "image.elf").string()};
     },
     "", 2, "is the image being run"},
    {"trace_into_stdout",
     [](auto& img, auto& dir) { return std::vector<std::string>{img, "--trace", (dir / "stdout.txt").string()}; },
     "stdout.txt", 2, "is stdout"},
    // Would block in open until a reader comes, which may be never.
    {"trace_to_fifo_without_reader",
     [](auto& img, auto& dir) {
         const std::filesystem::path f = fresh(dir / "trace.fifo");
         ::mkfifo(f.c_str(), 0600);
         return std::vector<std::string>{img, "--trace", f.string()};
     },
     "", 2, "is a FIFO with no reader"},
};

class BadOutputs : public ::testing::TestWithParam<BadOutput> {};

TEST_P(BadOutputs, OneLineAndTheImageIntact)
{
    const BadOutput& c = GetParam();
    const std::vector<std::uint8_t> original = firmware_bytes();
    // A copy, because a case that goes wrong may write over its image, and the shipped one is used
    // by the other tests.
    const std::filesystem::path image = TinyElf::write_file("image.elf", original);
    const std::filesystem::path dir = image.parent_path();
    std::vector<std::string> args = c.args(image.string(), dir);
    // Added to each case's own arguments: one line ends the run if it is not refused, and -q keeps
    // LED changes and the summary off stderr, which may hold the error line only.
    args.insert(args.end(), {"--lines", "1", "-q"});
    // An absolute name such as /dev/full is used as it stands, another name is put into the
    // image's directory, and an empty one leaves the choice to sim(). The directory matters for
    // trace_into_stdout: its --trace path is built from the same `dir`, so both must name one
    // file.
    const std::string stdout_to = *c.stdout_to == '/' ? c.stdout_to : *c.stdout_to ? (dir / c.stdout_to).string() : "";
    const Outcome o = sim(args, stdout_to);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("trellow-sim: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not the image's
    // bytes.
    EXPECT_TRUE(firmware_bytes_of(image) == original) << "the image was written";
}

INSTANTIATE_TEST_SUITE_P(Cli, BadOutputs, ::testing::ValuesIn(kBadOutputs),
                         trellow::test::CaseName());

// A run refused for one of its outputs writes none: a file named before
// the refused one keeps what it held, and one the run would have made is
// not left behind.
struct RefusedRun {
    const char* name;
    // Picks which promise is tested: an existing file keeps its content, or a missing one stays
    // missing.
    bool trace_exists;
    const char* vcd; // "@trace": the trace's own path
    const char* message;
};

class RefusedRuns : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(RefusedRuns, LeaveTheFilesAsTheyWere)
{
    const RefusedRun& c = GetParam();
    const std::filesystem::path dir = TinyElf::dir();
    // Always removed first, so that a file left by the previous case cannot pass for one this run
    // made.
    const std::filesystem::path trace = fresh(dir / "kept.json");
    if (c.trace_exists) TinyElf::write_file("kept.json", {'k', 'e', 'p', 't', '\n'});
    // The marker stands for a path known only when the test runs.
    const std::string vcd = std::string(c.vcd) == "@trace" ? trace.string() : c.vcd;
    // The trace is named first and could be written; the refusal comes from the second output.
    // Opening the first for writing before checking the second would already have emptied or
    // created it.
    const Outcome o = sim({kFirmware, "--lines", "1", "-q", "--trace", trace.string(), "--vcd", vcd});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // The old content must be there to the byte, since merely opening a file with truncation would
    // lose it without a word being written.
    if (c.trace_exists) EXPECT_EQ(read_text(trace), "kept\n");
    else EXPECT_FALSE(std::filesystem::exists(trace)) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedRuns,
    ::testing::Values(RefusedRun{"both_outputs_one_file", true, "@trace", "is also the --trace output"},
                      RefusedRun{"vcd_unwritable", true, "/nonexistent/x.vcd", "cannot be written"},
                      RefusedRun{"vcd_unwritable_trace_new", false, "/nonexistent/x.vcd", "cannot be written"}),
    trellow::test::CaseName());

// The counterpart of the refusal for two outputs in one file: /dev/null is also one and the same
// file twice, but a character device holds nothing that one output could overwrite for the other.
TEST(Cli, OutputsMayShareACharacterDevice)
{
    const Outcome o = sim({kFirmware, "--lines", "1", "-q", "--trace", "/dev/null", "--vcd", "/dev/null"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "counter = 0\r\n");
}

TEST(Cli, HelpDocumentsTheExitStatuses)
{
    const Outcome o = sim({"--help"});
    EXPECT_EQ(o.status, 0);
    // Looks for fragments only, so the help may be reworded around the option names and the
    // statuses.
    for (const char* s : {"--lines", "--cycles", "--time", "--trace", "--vcd", "--realtime", "--tlv", "--i2c", "--attach", "2 bad input",
                          "3 the firmware faulted", "4 the watchdog", "decimal, or hex with 0x"})
        EXPECT_NE(o.out.find(s), std::string::npos) << s;
}

// ----------------------------------------------------------- the firmware

TEST(Cli, ThreeLinesAndNothingElseOnStdout)
{
    // Run without -q on purpose: LED changes and the summary are produced, and the exact
    // comparison of stdout shows that they all go to stderr.
    const Outcome o = sim({kFirmware, "--lines", "3"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "counter = 0\r\ncounter = 1\r\ncounter = 2\r\n");
    EXPECT_NE(o.err.find("LED1 on"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("LED2 red on"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("lines sent 3"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("stack high-water"), std::string::npos) << o.err;
}

// Uses the long form of the option; the other tests use -q.
TEST(Cli, QuietLeavesStderrEmpty)
{
    const Outcome o = sim({kFirmware, "--lines", "1", "--quiet"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "counter = 0\r\n");
    EXPECT_EQ(o.err, "");
}

TEST(Cli, StopsAtTheCycleAndTimeLimits)
{
    // 300000 cycles at 3 MHz are 0.1 s.
    const Outcome by_cycles = sim({kFirmware, "--cycles", "300000"});
    EXPECT_EQ(by_cycles.status, 0);
    EXPECT_EQ(by_cycles.out, "") << "the first line needs more than 0.1 s";
    // Only the leading digits are compared, so a run that ends a few cycles past the limit, at
    // 300002 for instance, still passes.
    EXPECT_NE(by_cycles.err.find("cycles 3000"), std::string::npos) << by_cycles.err;

    // At one line every 0.73 s the second would come at about 1.46 s, so a limit of 1 s leaves
    // exactly one.
    const Outcome by_time = sim({kFirmware, "--time", "1.0"});
    EXPECT_EQ(by_time.status, 0);
    EXPECT_EQ(by_time.out, "counter = 0\r\n") << "a line every 0.73 s";
    EXPECT_NE(by_time.err.find("virtual time 1.0"), std::string::npos) << by_time.err;
}

// The same stop in any unit: the run ends on the cycle the plain number
// of seconds ends it on.
struct TimeInUnits {
    const char* name;
    const char* time;
    const char* seconds;
};

// Cuts the cycle count out of the summary, from its two leading spaces to the end of the line.
// Gives "" if there is none, so a caller that compares two of them must first make sure one is not
// empty.
std::string cycles_line(const std::string& summary)
{
    const auto at = summary.find("  cycles ");
    return at == std::string::npos ? "" : summary.substr(at, summary.find('\n', at) - at);
}

class TimeUnits : public ::testing::TestWithParam<TimeInUnits> {};

// Compares two runs with each other and not with a number, so the test holds whatever the firmware
// does in that time.
TEST_P(TimeUnits, StopOnTheSameCycle)
{
    const Outcome o = sim({kFirmware, "--no-leds", "--time", GetParam().time});
    const Outcome plain = sim({kFirmware, "--no-leds", "--time", GetParam().seconds});
    EXPECT_EQ(o.status, 0) << o.err;
    // Without this, two summaries that both lacked the line would compare equal and the test would
    // pass on nothing.
    ASSERT_NE(cycles_line(plain.err), "") << plain.err;
    EXPECT_EQ(cycles_line(o.err), cycles_line(plain.err));
}

// Five spellings of 0.25 s, which is 750000 cycles at 3 MHz, and one of half a millisecond, which
// is 1500.
INSTANTIATE_TEST_SUITE_P(Cli, TimeUnits,
                         ::testing::Values(TimeInUnits{"seconds", "0.25s", "0.25"},
                                           TimeInUnits{"milliseconds", "250ms", "0.25"},
                                           TimeInUnits{"microseconds", "250000us", "0.25"},
                                           TimeInUnits{"exponent", "2.5e-1", "0.25"},
                                           TimeInUnits{"exponent_and_unit", "2.5e2ms", "0.25"},
                                           TimeInUnits{"fraction_of_a_millisecond", "0.5ms", "0.0005"}),
                         trellow::test::CaseName());

struct Step {
    std::uint32_t address;
    // In bits, as in the trace's width field.
    unsigned width;
    bool write;
};

// SystemInit's accesses: every read-modify-write is a read, then a write.
const Step kSystemInit[] = {
    {kCpacr, 32, false},      {kCpacr, 32, true},      // CPACR |= CP10, CP11
    {kWdtCtl, 16, true},                               // hold
    {kSramBankEn, 32, true},
    {kCsKey, 32, true},                                // unlock
    {kCsCtl0, 32, true},
    {kCsCtl1, 32, false},     {kCsCtl1, 32, true},     // MCLK from DCO / 1
    {kCsKey, 32, true},                                // lock
    {kBank0RdCtl, 32, false}, {kBank0RdCtl, 32, true},
    {kBank1RdCtl, 32, false}, {kBank1RdCtl, 32, true},
    {kP1Out, 8, true},
    {kP1Dir, 8, true},
    {kP2Out, 8, true},
    {kP2Dir, 8, true},
    {kP1Sel0, 8, true},
    {kUartCtlw0, 16, true},                            // hold, SMCLK
    {kUartBrw, 16, true},
    {kUartMctlw, 16, true},
    {kUartCtlw0, 16, false},  {kUartCtlw0, 16, true},  // &= ~SWRST
};

// One memory access as read_trace finds it in the trace, with the value that Step leaves out.
struct TraceLine {
    std::uint32_t address = 0;
    unsigned width = 0;
    bool write = false;
    std::uint32_t value = 0;
    std::string symbol;
};

// Takes one value out of a line of JSON without a parser. It skips the key, its two quotes and the
// colon (hence + 3), then an opening quote if there is one, and stops at the next quote, comma or
// brace: "width":32, gives 32. A missing key gives "". A value that itself holds a comma or an
// escaped quote would be cut short, so this suits simple values only.
std::string field(const std::string& line, const std::string& key)
{
    const auto at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    auto begin = at + key.size() + 3;
    if (line[begin] == '"') ++begin;
    const auto end = line.find_first_of("\",}", begin);
    return line.substr(begin, end - begin);
}

// Reads a trace made up of memory accesses only. A line without an address, such as a power-mode
// change, would make stoul throw on the empty text, so the tests about such lines go through their
// trace themselves.
std::vector<TraceLine> read_trace(const std::filesystem::path& p)
{
    std::vector<TraceLine> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        TraceLine t;
        // Base 16 accepts the 0x in front of the digits.
        t.address = static_cast<std::uint32_t>(std::stoul(field(line, "address"), nullptr, 16));
        t.width = static_cast<unsigned>(std::stoul(field(line, "width")));
        t.write = field(line, "access") == "write";
        t.value = static_cast<std::uint32_t>(std::stoul(field(line, "value"), nullptr, 16));
        t.symbol = field(line, "symbol");
        out.push_back(t);
    }
    return out;
}

TEST(Cli, TraceBeginsWithSystemInitInOrder)
{
    const std::filesystem::path trace = TinyElf::write_file("trace.jsonl", {});
    const Outcome o = sim({kFirmware, "--lines", "1", "--trace", trace.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<TraceLine> t = read_trace(trace);
    // Makes sure the loop below and the value checks stay within the trace.
    ASSERT_GE(t.size(), std::size(kSystemInit));
    // Order, width and direction all count: two register writes exchanged, or one word written as
    // two halves, fail here.
    for (std::size_t i = 0; i < std::size(kSystemInit); ++i) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(t[i].address, kSystemInit[i].address);
        EXPECT_EQ(t[i].width, kSystemInit[i].width);
        EXPECT_EQ(t[i].write, kSystemInit[i].write);
        // The symbol may carry an offset after the name, so only its beginning is compared.
        EXPECT_EQ(t[i].symbol.rfind("SystemInit", 0), 0u) << t[i].symbol;
    }
    // Written values: whole writes as given, read-modify-writes from what was read.
    EXPECT_EQ(t[1].value, t[0].value | 0x00F0'0000u);
    // The numbers in brackets are positions in kSystemInit: adding or removing a step there shifts
    // every one after it. Entry 2 is the write that holds the watchdog.
    EXPECT_EQ(t[2].value, 0x5A80u);
    EXPECT_EQ(t[3].value, 0x80u);
    EXPECT_EQ(t[4].value, 0x695Au);
    EXPECT_EQ(t[5].value, 0x0001'0000u);
    // Entry 6 is the read and entry 7 the write: the two fields under the mask are cleared, the
    // lower one is set to 3, and the other bits must come back as they were read.
    EXPECT_EQ(t[7].value, (t[6].value & ~0x0007'0007u) | 3u);
    EXPECT_EQ(t[8].value, 0u);
    // Clears bits 4 and 5 and keeps the rest; entries 11 and 12 do the same for the second bank.
    EXPECT_EQ(t[10].value, t[9].value & ~0x30u);
    EXPECT_EQ(t[12].value, t[11].value & ~0x30u);
    // Entries 13 to 17 in order: P1 out and direction, P2 out and direction, then P1's function
    // select.
    const std::uint32_t ports[] = {0x00, 0x01, 0x00, 0x07, 0x0C};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(t[13 + i].value, ports[i]);
    EXPECT_EQ(t[18].value, 0x0081u);
    EXPECT_EQ(t[19].value, 26u);
    EXPECT_EQ(t[20].value, 0u);
    // The write must follow from the read before it, with bit 0 cleared. The next line fixes the
    // result as well: 0x0081 from entry 18 without that bit is 0x0080.
    EXPECT_EQ(t[22].value, t[21].value & ~1u);
    EXPECT_EQ(t[22].value, 0x0080u);
    // The first access after the table must come from somewhere else; one extra access at the end
    // of SystemInit would otherwise pass unnoticed.
    EXPECT_NE(t[std::size(kSystemInit)].symbol.rfind("SystemInit", 0), 0u) << "nothing more in SystemInit";
}

// The ELF made into an Intel HEX or binary file by objcopy, as any
// programmer takes it: the same run, line for line, LED for LED, access for
// access, only without the names only the ELF has.
class ImageFormats : public ::testing::TestWithParam<const char*> {};

// Needs arm-none-eabi-objcopy on the path. The ELF is run afresh beside the converted image, so
// the test compares two runs and knows little about the firmware itself.
TEST_P(ImageFormats, RunAsTheElfDoes)
{
    const std::string format = GetParam();
    // objcopy calls its formats ihex and binary, while the simulator expects files that end in
    // .hex and .bin.
    const std::filesystem::path image = TinyElf::dir() / ("objcopied." + std::string(format == "ihex" ? "hex" : "bin"));
    const CommandResult made = run_command("arm-none-eabi-objcopy -O " + format + " " + shell_word(kFirmware) + " " +
                                           shell_word(image.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::filesystem::path elf_trace = TinyElf::dir() / "elf.jsonl", trace = TinyElf::dir() / "objcopied.jsonl";
    const Outcome elf = sim({kFirmware, "--lines", "3", "--trace", elf_trace.string()});
    const Outcome o = sim({image.string(), "--lines", "3", "--trace", trace.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, elf.out);
    // Keeps the timeline of LED changes and drops the summary, which is bound to differ: it shows
    // names and the stack's use for the ELF only. If the marker is missing, find gives npos and
    // the whole text is kept.
    const auto before_summary = [](const std::string& err) { return err.substr(0, err.find("trellow-sim: stopped")); };
    EXPECT_EQ(before_summary(o.err), before_summary(elf.err)) << "the LEDs change on the same cycles";
    EXPECT_EQ(cycles_line(o.err), cycles_line(elf.err));
    // Where the ELF run would show a function's name, the address stands in its place.
    EXPECT_NE(o.err.find("stopped: lines at 0x00000148 (0x00000148)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("stack high-water: needs an ELF image"), std::string::npos) << o.err;
    const std::vector<TraceLine> got = read_trace(trace), want = read_trace(elf_trace);
    // Must stop here on a mismatch, since the loop indexes both traces by the length of one.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address, want[i].address) << i;
        EXPECT_EQ(got[i].value, want[i].value) << i;
        EXPECT_EQ(got[i].symbol.rfind("0x", 0), 0u) << "an address for want of names: " << got[i].symbol;
    }
}

// The format itself serves as the test's name, so it may hold letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Cli, ImageFormats, ::testing::Values("ihex", "binary"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// An ELF under another name is read as the ELF it is, names and all.
TEST(Cli, AnElfNamedHexIsAnElf)
{
    // The ending says Intel HEX, the content is an ELF. The content has to win: the function name
    // and the stack figure checked below are to be had from an ELF only.
    const std::filesystem::path image = TinyElf::write_file("really-an-elf.hex", firmware_bytes());
    const Outcome o = sim({image.string(), "--lines", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "counter = 0\r\n");
    EXPECT_NE(o.err.find("(wait+0x8)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("stack high-water 224 bytes"), std::string::npos) << o.err;
}

TEST(Cli, SameImageSameRunByteForByte)
{
    const std::filesystem::path a = TinyElf::write_file("run-a.jsonl", {});
    const std::filesystem::path b = TinyElf::write_file("run-b.jsonl", {});
    const std::filesystem::path wave_a = TinyElf::write_file("run-a.vcd", {});
    const std::filesystem::path wave_b = TinyElf::write_file("run-b.vcd", {});
    const Outcome first = sim({kFirmware, "--lines", "2", "--trace", a.string(), "--vcd", wave_a.string()});
    const Outcome second = sim({kFirmware, "--lines", "2", "--trace", b.string(), "--vcd", wave_b.string()});
    EXPECT_EQ(first.out, second.out);
    // stderr is compared whole, with its cycle counts, so nothing taken from the wall clock or the
    // process may appear in it.
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(read_text(a), read_text(b));
    // Two empty files are equal too, so the comparison proves something only if there is content.
    EXPECT_FALSE(read_text(a).empty());
    EXPECT_EQ(read_text(wave_a), read_text(wave_b));
    EXPECT_FALSE(read_text(wave_a).empty());
}

TEST(Cli, InterruptEndsTheRunWithTheSummary)
{
    // No limit: the run goes on until Ctrl-C, sent once the first line is out.
    const std::filesystem::path out = TinyElf::write_file("sigint.out", {});
    // sim() cannot be used here: it returns only after the run has ended and gives no process to
    // signal. The program is therefore started directly, with its outputs sent to these two files.
    const std::filesystem::path err = TinyElf::write_file("sigint.err", {});
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Opened without O_CREAT, which is why the files are made beforehand; the mode 0 is then not
    // used.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
    // argv takes pointers to writable characters, so the arguments need strings of their own that
    // live until the call returns.
    std::string path = TRELLOW_SIM_PATH, image = kFirmware, realtime = "--realtime";
    char* argv[] = {path.data(), image.data(), realtime.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // Waits for output and not for a fixed time, so the signal meets a run that is well under way
    // however slow the machine. It also shows that the line reaches the file while the program is
    // still running.
    while (read_text(out).find("counter = 0\r\n") == std::string::npos) {
        int status = 0;
        // WNOHANG returns 0 as long as the child runs. If it ends early, the test fails here
        // instead of waiting for ever on a line that cannot come.
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "exited before the first line";
        usleep(10'000);
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A program killed by the signal has no exit status of its own; this tells a handled interrupt
    // from the default one.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not cleanly";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string e = read_text(err);
    EXPECT_NE(e.find("trellow-sim: interrupted"), std::string::npos) << e;
    EXPECT_NE(e.find("stopped: interrupted at "), std::string::npos) << e;
    EXPECT_NE(e.find("lines sent "), std::string::npos) << e;
}

// ----------------------------------------------------------- exit statuses

// Holds the watchdog (WDT_A CTL = 0x5A80, at start+0x4), then
// r0 = 0x30000000; ldr r1, [r0] (a bus fault at start+0x8); spin.
TinyProgram faulting_program()
{
    // Three of the six slots start as 0 and are filled in below with loads of a literal: slots 0
    // and 1 for the watchdog's address and value, slot 3 for the unmapped address. Each slot is
    // two bytes, so the store is at start+0x4 and the faulting load, slot 4, at start+0x8.
    std::vector<std::uint16_t> code = {0, 0, thumb::strh(1, 0), 0, thumb::ldr(1, 0), thumb::kSpin};
    const std::vector<std::uint32_t> literals = {kWdtCtl, 0x5A80, kUnmapped};
    // Literal k goes into slot 0, 1 or 3, since slot 2 holds the store. The value 0x5A80 goes to
    // r1, both addresses to r0. The program built for each step only serves to encode the load.
    // `code` must already have its full length then, because the distance from a load to its
    // literal depends on how much code lies between.
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned at = k == 2 ? 3 : k;
        code[at] = TinyProgram(code, literals).ldr_literal(k == 1 ? 1 : 0, at, k);
    }
    return TinyProgram(code, literals);
}

TEST(Cli, FaultingImageParksInDefaultHandlerWithStatus3)
{
    // No limit is given: the run has to end by itself once the handler spins. If it did not, the
    // time limit in sim() would turn the status into 124.
    const Outcome o = sim({faulting_program().elf().write("cli_fault").string()});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.out, "");
    // The code starts at 0x40 and its six halfwords take 12 bytes, so the handler follows at 0x4c.
    EXPECT_NE(o.err.find("parked at 0x0000004c (Default_Handler)"), std::string::npos) << o.err;
    // Matches a 0x number with a capital among its hex digits, so it fails if any part of the
    // message prints addresses in the other case.
    EXPECT_FALSE(std::regex_search(o.err, std::regex("0x[0-9a-f]*[A-F]"))) << "addresses in the trace's case: " << o.err;
    EXPECT_NE(o.err.find("bus fault (precise data access (read)) at 0x00000048 (start+0x8), address 0x30000000"),
              std::string::npos)
        << o.err;
}

TEST(Cli, WatchdogLeftRunningResetsWithStatus4)
{
    // One instruction that branches to itself and never touches the watchdog. No limit is needed,
    // because the reset ends the run.
    const Outcome o = sim({TinyProgram({thumb::kSpin}).elf().write("cli_watchdog").string()});
    EXPECT_EQ(o.status, 4) << o.err;
    EXPECT_NE(o.err.find("watchdog reset"), std::string::npos) << o.err;
}

TEST(Cli, ExerciseThatEndsInALoopParksWithStatus0)
{
    // Run without a limit: the program finishes its work and loops, which counts as a proper end,
    // unlike the parking after a fault.
    const Outcome o = sim({std::string(TRELLOW_FIRMWARE_DIR) + "/trellow-exercise3.elf"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("counter = 24\r\nCongrat's! You completed task 3 :-) \r\n"), std::string::npos);
    EXPECT_NE(o.err.find("parked"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("lines sent 26"), std::string::npos) << o.err;
}

// The led-glow image switches LED2's red at 1 kHz, 25 % on, then 75 %,
// then holds it on: the timeline tells the glow and its change, not 1,200
// edges, and the same run tells it the same.
TEST(Cli, LedSwitchedFasterThanTheEyeIsToldAsDimmed)
{
    const Outcome o = sim({test_image("led-glow"), "--time", "1"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> told;
    std::istringstream lines(o.err);
    // Keeps only the LED lines and cuts the time stamp off up to the bracket and the space after
    // it, so the list compares what was told and not when.
    for (std::string line; std::getline(lines, line);)
        if (line.find("] LED") != std::string::npos) told.push_back(line.substr(line.find(']') + 2));
    EXPECT_EQ(told, (std::vector<std::string>{"LED2 red dimmed to 25 % (PWM 1000 Hz)",
                                              "LED2 red dimmed to 75 % (PWM 1000 Hz)", "LED2 red steady on"}))
        << o.err;
    // The second run is compared whole, time stamps included, which the list above leaves out.
    EXPECT_EQ(sim({test_image("led-glow"), "--time", "1"}).err, o.err);
}

// ----------------------------------------------------------- names

// The faulting code under one more name, which describes its addresses:
// how that name reads in the fault line and in the trace's symbol field.
struct Name {
    const char* name;
    const char* symbol;
    const char* on_terminal; // as the fault line shows it
    const char* in_json;     // as the trace's symbol field holds it
};

const Name kNames[] = {
    // Plain C names read as types by a demangler ("d" is "double").
    {"plain_d", "d", "(d+0x8)", "\"d+0x4\""},
    {"plain_i", "i", "(i+0x8)", "\"i+0x4\""},
    {"mangled", "_ZN4uart5printEv", "(uart::print+0x8)", "\"uart::print+0x4\""},
    // Control characters neither break a line nor reach the terminal raw.
    {"escape_and_newline", "evil\x1b[31m\nname\"q", "(evil\\x1b[31m\\x0aname\"q+0x8)",
     "\"evil\\u001b[31m\\u000aname\\\"q+0x4\""},
    // A C1 control (CSI, to a UTF-8 terminal) and a byte that is not UTF-8;
    // UTF-8 text itself passes.
    {"c1_control_and_stray_byte", "a\xc2\x9b" "b\xff", "(a\\xc2\\x9bb\\xff+0x8)", "\"a\\u009bb\\u00ff+0x4\""},
    {"utf8", "z\xc3\xa4hler", "(z\xc3\xa4hler+0x8)", "\"z\xc3\xa4hler+0x4\""},
};

class Names : public ::testing::TestWithParam<Name> {};

TEST_P(Names, ReadAsWrittenAndEscaped)
{
    const Name& n = GetParam();
    const std::filesystem::path image =
        faulting_program().function(n.symbol, 0, 6).elf().write(std::string("name_") + n.name);
    const std::filesystem::path trace = TinyElf::write_file(std::string("name_") + n.name + ".jsonl", {});
    const Outcome o = sim({image.string(), "--trace", trace.string()});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find(n.on_terminal), std::string::npos) << o.err;
    const std::string t = read_text(trace);
    // Searched for in the raw text, since field() would end at the first escaped quote.
    EXPECT_NE(t.find(std::string("\"symbol\":") + n.in_json), std::string::npos) << t;
    // The cast is needed where char is signed: the bytes of UTF-8 text would be negative there and
    // count as control characters. Line ends are let through, as each line has one; a raw one out
    // of a name shows in the count below.
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; };
    EXPECT_EQ(std::count_if(o.err.begin(), o.err.end(), control), 0) << o.err;
    EXPECT_EQ(std::count_if(t.begin(), t.end(), control), 0) << t;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << "one access and the fault's entry, a line each: " << t;
}

INSTANTIATE_TEST_SUITE_P(Cli, Names, ::testing::ValuesIn(kNames), trellow::test::CaseName());

} // namespace

namespace {

// A sensor put on eUSCI_B0's pins from the command line answers the
// image's reads; one on another bus, or at another address, does not.
TEST(Cli, I2cDeviceAttachedFromTheCommandLine)
{
    // The sensor's register holds 256 steps to the degree: 21.5 * 256 = 5504 = 0x1580. The EEPROM
    // shares the bus and must not answer in the sensor's place.
    const Outcome read = sim({test_image("i2c-temperature"), "-q", "--i2c", "temp=21.5@0x48", "--i2c", "eeprom@0x50"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "temperature 0x1580: 21.5000 C\r\ntemperature 0x1580: 21.5000 C\r\n");
    // The first is at the right address on the wrong bus, the second on the right bus one address
    // off. The image must then report that nothing answered.
    for (const char* elsewhere : {"b1:temp@0x48", "temp@0x49"}) {
        const Outcome o = sim({test_image("i2c-temperature"), "-q", "--i2c", elsewhere});
        EXPECT_EQ(o.out, "no sensor at 0x48\r\nno sensor at 0x48\r\n") << elsewhere;
    }
}

// Power-mode changes go into the trace as lines of their own kind, and the
// summary shows the first few and tallies the rest: an LPM3 sleep a second
// for ten seconds is twenty changes.
TEST(Cli, TraceAndSummaryShowPowerModeChanges)
{
    const std::filesystem::path trace = TinyElf::write_file("power.jsonl", {});
    // The extra half second catches the chip asleep: ten full rounds give twenty changes, and the
    // eleventh entry into LPM3 makes the 21 expected below.
    const Outcome o = sim({test_image("lpm3-watchdog"), "--time", "10.5", "--trace", trace.string()});
    std::vector<std::string> changes;
    std::ifstream in(trace);
    // Memory accesses have no "kind", so field() gives "" for them and they are passed over.
    for (std::string line; std::getline(in, line);)
        if (field(line, "kind") == "power_mode") changes.push_back(field(line, "from") + " -> " + field(line, "to"));
    ASSERT_EQ(changes.size(), 21u) << o.err;
    EXPECT_EQ(changes[0], "active -> LPM3");
    EXPECT_EQ(changes[1], "LPM3 -> active");
    EXPECT_NE(o.err.find("  power mode at cycle "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("the same power-mode change 8 more times, the last at cycle "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(": active -> LPM3\n"), std::string::npos) << o.err;
}

// --attach names the bus, the module and the device: the same sensor as
// --i2c's, and SPI devices on eUSCI_B0's bus that the spi-b0 image reads
// back (the flash answers the JEDEC ID command).
TEST(Cli, DevicesAttachedByBusModuleAndName)
{
    // The output is the same, letter for letter, as in the --i2c test above, so the two ways of
    // attaching a sensor lead to the same device.
    const Outcome i2c = sim({test_image("i2c-temperature"), "-q", "--attach", "i2c:B0:lm75@0x48,temp=21.5"});
    EXPECT_EQ(i2c.out, "temperature 0x1580: 21.5000 C\r\ntemperature 0x1580: 21.5000 C\r\n") << i2c.err;
    // The image sends 9f 01 02 03 and prints what came back. The loopback returns just that; the
    // flash gives ff while the command goes in, then its three ID bytes. With the flash on
    // eUSCI_B1 nothing drives this bus and each byte reads ff. The second entry also shows that b0
    // is taken in lower case.
    const std::pair<const char*, const char*> spi[] = {
        {"spi:B0:loopback", "got 9f 01 02 03"},
        {"spi:b0:flash25", "got ff ef 40 14"},
        {"spi:B1:flash25", "got ff ff ff ff"}, // another module's bus
    };
    for (const auto& [device, got] : spi) {
        const Outcome o = sim({test_image("spi-b0"), "-q", "--attach", device});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, std::string("spi sent 9f 01 02 03 ") + got + "\r\n") << device;
    }
}

// --display-png: the panel's picture as libpng reads it back, one pixel a
// pixel, white where lit.
TEST(Cli, DisplayPictureSavedAsPng)
{
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "trellow-cli-display.png";
    // A picture left by an earlier run that failed midway would otherwise be read as this run's.
    std::filesystem::remove(png);
    const Outcome o = sim({test_image("i2c-display"), "-q", "--time", "0.3", "--attach", "i2c:B0:ssd1306@0x3C",
                           "--display-png", png.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "display drawn\r\n");
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, png.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 64u);
    // Set after the header is read and before the size is taken: it asks libpng for one grey byte
    // a pixel whatever the file holds, and PNG_IMAGE_SIZE reckons with it.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(grey[0], 0xFF) << "the border's corner";
    // The index is row * 128 + column. The diagonal moves two columns a row, so row 10 is lit at x
    // 20 and dark at x 22, which rules out a picture that is shifted or turned.
    EXPECT_EQ(grey[10 * 128 + 20], 0xFF) << "the diagonal at x 20";
    EXPECT_EQ(grey[10 * 128 + 22], 0x00) << "x 22 is on row 11";
    std::filesystem::remove(png);
}

// Exception entries and returns go into the trace as lines of their own
// kind, and the summary counts them: the peer probe takes dozens.
TEST(Cli, TraceAndSummaryShowExceptionEntriesAndReturns)
{
    const std::filesystem::path trace = TinyElf::write_file("exceptions.jsonl", {});
    const Outcome o = sim({test_image("peer-probe"), "--time", "5", "--trace",
                           trace.string()});
    // Counted from the trace itself, so the summary is checked against what was written and not
    // against a number tied to the image.
    std::uint64_t entries = 0, returns = 0;
    std::string first_svc;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (field(line, "kind") == "exception_entry") {
            ++entries;
            // Only the first one is kept; its exact form is checked after the loop.
            if (first_svc.empty() && field(line, "name") == "SVCall") first_svc = line;
        }
        if (field(line, "kind") == "exception_return") ++returns;
        // A line that has a kind is no memory access and must not carry an address, so that
        // readers can tell the two apart.
        if (!field(line, "kind").empty()) {
            EXPECT_TRUE(field(line, "address").empty()) << line;
        }
    }
    // Guards against a run that took hardly any exceptions, in which equal counts would say
    // little.
    ASSERT_GT(entries, 10u) << o.err;
    EXPECT_NE(o.err.find("exception entries " + std::to_string(entries) + ", returns " + std::to_string(returns)),
              std::string::npos)
        << o.err;
    ASSERT_FALSE(first_svc.empty());
    // 11 is the number the Arm architecture gives SVCall.
    EXPECT_EQ(field(first_svc, "exception"), "11");
    // The raw text is compared here because field() finds a key wherever it stands and ignores
    // quotes. This fixes the order of the keys, that the cycle comes first, and that the
    // exception's number is written without quotes while the program counter is a quoted hex text.
    EXPECT_EQ(first_svc.rfind("{\"cycle\":", 0), 0u) << first_svc;
    EXPECT_NE(first_svc.find(",\"kind\":\"exception_entry\",\"exception\":11,\"name\":\"SVCall\",\"pc\":\"0x"),
              std::string::npos)
        << first_svc;
}

} // namespace
