// A firmware image as a debug probe sees it: the bytes to program (by load
// address) and the symbol table for names and traces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trellow::sim {

// Bad input: one line that says what is wrong with which file.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Symbol {
    std::string name;    // as in the ELF (mangled for C++)
    std::string plain;   // demangled without parameter lists: "uart_println::print_buffer"
    std::uint32_t address = 0; // Thumb bit cleared for functions
    std::uint32_t size = 0;
    bool function = false;
};

struct Segment {
    std::uint32_t address = 0; // load (physical) address
    std::vector<std::uint8_t> bytes;
};

struct Section {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

class ElfImage {
public:
    // Where an image may place bytes: each loadable segment must lie wholly
    // inside one of these.
    struct Area {
        std::uint32_t base;
        std::uint32_t size;
    };

    // The largest file load() reads. The loadable content of an image for
    // this chip is at most its flash and SRAM (256 KiB + 64 KiB); the rest
    // is symbols and debug information, a few MiB for a large C++ image
    // built with full DWARF. Anything bigger is not an image for this chip,
    // and is refused before it is read into memory.
    static constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

    // Reads and checks the file (LoadError with a one-line message): a
    // 32-bit little-endian ARM executable whose loadable segments lie in
    // `areas`, with a vector table at address 0. Only a regular file of at
    // most kMaxFileBytes is read; a FIFO, a device or a directory is refused
    // without waiting on it.
    static ElfImage load(const std::filesystem::path& path, const std::vector<Area>& areas);
    // The same from bytes in memory (`name` is used in messages).
    static ElfImage parse(const std::vector<std::uint8_t>& file, std::string_view name,
                          const std::vector<Area>& areas);

    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Section>& sections() const { return sections_; }
    std::optional<Section> section(std::string_view name) const;

    // By exact ELF name, by plain name ("uart_println::print_buffer"), or by
    // the last component of the plain name if only one symbol has it
    // ("print_buffer", "exercise_5"). Ambiguous or missing: nullopt.
    const Symbol* find(std::string_view name) const;
    // As find(), std::invalid_argument naming the candidates otherwise.
    const Symbol& get(std::string_view name) const;
    // The symbol whose extent holds `address` (functions first), if any.
    const Symbol* containing(std::uint32_t address) const;
    // "SystemInit+0x1c", "Default_Handler", or "0x00001234".
    std::string describe(std::uint32_t address) const;

private:
    std::vector<Segment> segments_;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;      // sorted by address
};

} // namespace trellow::sim
