// Reads a cross-built firmware image through the target toolchain's own
// tools (readelf, objcopy, objdump), the way a developer would inspect it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/shell.h"

namespace trellow::image_checks {

// The images every firmware build ships.
inline const std::vector<std::string> shipped_images = {
    "trellow", "trellow-exercise2", "trellow-exercise3", "trellow-exercise4", "trellow-exercise5"};

inline std::string firmware_file(const std::string& image, const std::string& suffix)
{
    return std::string(TRELLOW_FIRMWARE_DIR) + "/" + image + suffix;
}

using test::CaseName;
using test::CommandResult;
using test::read_bytes;
using test::run_command;
using test::shell_word;
using test::TempDir;

inline std::uint32_t little_endian_word(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes.at(offset)) | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

struct ReadelfSection {
    std::string name;
    std::string type; // PROGBITS, NOBITS, ...
    std::string flags; // A = occupies memory at run time, X = code, W = writable
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t end() const { return address + size; }
    bool allocated() const { return flags.find('A') != std::string::npos; }
};

struct ReadelfSymbol {
    std::string name; // demangled
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::string type; // FUNC, OBJECT, NOTYPE, ...
    std::string bind; // GLOBAL, WEAK, LOCAL
    std::string section; // section name, or ABS / UND
    // Where the code starts: a Thumb function's value has bit 0 set.
    std::uint32_t address() const { return type == "FUNC" ? value & ~1u : value; }
};

struct Instruction {
    std::uint32_t address = 0;
    std::string mnemonic;
    std::string operands;
};

class ReadelfImage {
public:
    explicit ReadelfImage(std::string path) : path_(std::move(path))
    {
        if (!std::filesystem::exists(path_)) {
            return; // ShippedImageTest reports it
        }
        read_sections();
        read_symbols();
    }

    const std::string& path() const { return path_; }
    const std::vector<ReadelfSection>& sections() const { return sections_; }
    const std::vector<ReadelfSymbol>& symbols() const { return symbols_; }

    const ReadelfSection* section(std::string_view name) const
    {
        for (const ReadelfSection& s : sections_) {
            if (s.name == name) {
                return &s;
            }
        }
        return nullptr;
    }

    // Defined (not undefined, not section or file) symbols of that name.
    std::vector<ReadelfSymbol> symbols_named(std::string_view name) const
    {
        std::vector<ReadelfSymbol> found;
        for (const ReadelfSymbol& s : symbols_) {
            if (s.name == name && s.section != "UND" && s.type != "SECTION" && s.type != "FILE") {
                found.push_back(s);
            }
        }
        return found;
    }

    bool defines(std::string_view name) const { return !symbols_named(name).empty(); }

    // The one definition of `name`; a test failure if there is not exactly one.
    ReadelfSymbol symbol(std::string_view name) const
    {
        const std::vector<ReadelfSymbol> found = symbols_named(name);
        EXPECT_EQ(found.size(), 1u) << "definitions of " << name << " in " << path_;
        return found.empty() ? ReadelfSymbol{} : found.front();
    }

    // The section's load image, as objcopy writes it.
    std::vector<std::uint8_t> section_bytes(const std::string& name) const
    {
        TempDir dir;
        const auto out = dir.path() / "section.bin";
        const CommandResult r = run_command("arm-none-eabi-objcopy -O binary --only-section=" + name + " " +
                                            shell_word(path_) + " " + shell_word(out.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        return read_bytes(out);
    }

    // The function's instructions, found by its address range (objdump names
    // an address after just one of the aliases that share it).
    std::vector<Instruction> disassemble(std::string_view function) const
    {
        const ReadelfSymbol f = symbol(function);
        const CommandResult r = run_command(
            "arm-none-eabi-objdump -d --no-show-raw-insn --start-address=" + std::to_string(f.address()) +
            " --stop-address=" + std::to_string(f.address() + f.size) + " " + shell_word(path_));
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<Instruction> code;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            // "     1ca:\tbl\t1d4 <SystemInit>"
            const auto colon = line.find(":\t");
            if (colon == std::string::npos || line.find_first_not_of(' ') >= colon) {
                continue;
            }
            Instruction insn;
            insn.address = static_cast<std::uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
            std::istringstream rest(line.substr(colon + 2));
            std::getline(rest, insn.mnemonic, '\t');
            std::getline(rest, insn.operands);
            code.push_back(insn);
        }
        return code;
    }

private:
    void read_sections()
    {
        const CommandResult r = run_command("arm-none-eabi-readelf -SW " + shell_word(path_));
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            // "  [ 1] .intvecs  PROGBITS  00000000 001000 0000e4 00   A  0   0  4"
            const auto open = line.find('[');
            const auto close = line.find(']');
            if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos) {
                continue;
            }
            std::istringstream fields(line.substr(close + 1));
            ReadelfSection s;
            std::string address, offset, size;
            if (!(fields >> s.name >> s.type >> address >> offset >> size) || s.name == "NULL") {
                continue;
            }
            s.address = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
            s.size = static_cast<std::uint32_t>(std::stoul(size, nullptr, 16));
            // ES [Flg] Lk Inf Al: the flags column is blank for some sections.
            const std::vector<std::string> rest((std::istream_iterator<std::string>(fields)),
                                                std::istream_iterator<std::string>());
            if (rest.size() == 5) {
                s.flags = rest[1];
            }
            section_by_index_[std::stoi(line.substr(open + 1, close - open - 1))] = s.name;
            sections_.push_back(s);
        }
    }

    void read_symbols()
    {
        const CommandResult r = run_command("arm-none-eabi-readelf -sW -C " + shell_word(path_));
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            // "    12: 20000000   256 OBJECT  WEAK   DEFAULT    5 uart_println::print_buffer"
            std::istringstream fields(line);
            std::string num, value, size, visibility, index;
            ReadelfSymbol s;
            if (!(fields >> num >> value >> size >> s.type >> s.bind >> visibility >> index) || num.back() != ':' ||
                !std::isdigit(static_cast<unsigned char>(num.front()))) {
                continue; // a heading
            }
            std::getline(fields >> std::ws, s.name);
            s.value = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
            s.size = static_cast<std::uint32_t>(std::stoul(size, nullptr, 0));
            if (index == "UND" || index == "ABS") {
                s.section = index;
            } else {
                const auto found = section_by_index_.find(std::stoi(index));
                s.section = found == section_by_index_.end() ? index : found->second;
            }
            symbols_.push_back(s);
        }
    }

    std::string path_;
    std::vector<ReadelfSection> sections_;
    std::vector<ReadelfSymbol> symbols_;
    std::map<int, std::string> section_by_index_;
};

// A shipped image, read once per test binary run.
inline const ReadelfImage& shipped(const std::string& image)
{
    static std::map<std::string, ReadelfImage> cache;
    auto found = cache.find(image);
    if (found == cache.end()) {
        found = cache.emplace(image, ReadelfImage(firmware_file(image, ".elf"))).first;
    }
    return found->second;
}

// Tests run once per shipped image; each fails at once if the image is
// missing, rather than passing on an empty symbol table.
class ShippedImageTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(firmware_file(GetParam(), ".elf")))
            << firmware_file(GetParam(), ".elf") << " is missing: build the firmware first (make firmware)";
    }
    const ReadelfImage& image() const { return shipped(GetParam()); }
};

} // namespace trellow::image_checks
