// Minimal ELF images built in memory, for tests that need a program of a
// few hand-assembled Thumb instructions or a deliberately broken file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/addresses.h"

namespace trellow::test {

// Lays out a 32-bit little-endian ELF executable in memory: file header, program headers, segment
// contents, symbol and string tables, then section headers. Its fields go out unchecked, so a test
// can break a file by setting them. TinyProgram builds on it: elf() places vector table, code,
// handler and literals in one image at address 0 and returns it as a TinyElf with function
// symbols. Its address helpers serve both the layout and the encoding of literal loads, so they
// must change together. The thumb functions make halfwords for its code.
struct TinyElf {
    struct Segment {
        std::uint32_t vaddr;
        std::uint32_t paddr;
        std::vector<std::uint8_t> bytes;
        // A larger value than the byte count asks the loader for a zeroed tail: 4 bytes with memsz
        // 16 leaves 12 bytes to clear.
        std::uint32_t memsz; // 0: the size of bytes
    };
    struct Function {
        std::string name;
        std::uint32_t address; // without the Thumb bit
        // In bytes, not halfwords; it goes into the symbol unchanged.
        std::uint32_t size;
    };

    // This and `data` change just the identification bytes. The rest of the file keeps the 32-bit
    // little-endian layout whatever they say.
    std::uint8_t elf_class = 1;   // ELFCLASS32
    std::uint8_t data = 1;        // ELFDATA2LSB
    std::uint16_t machine = 40;   // EM_ARM
    std::vector<Segment> segments;
    std::vector<Function> functions;

    std::vector<std::uint8_t> bytes() const
    {
        // Room for the header and all program headers comes first, because everything else is
        // appended and its offset is the size so far. With one segment that is 52 + 32 = 84, where
        // its bytes begin. Fields not set below, such as the entry point, stay zero.
        std::vector<std::uint8_t> out(52 + 32 * segments.size());
        // Stores the low byte first by shifting, so the result does not depend on the host's byte
        // order.
        auto put16 = [&](std::size_t at, std::uint32_t v) { out[at] = v & 0xFF, out[at + 1] = (v >> 8) & 0xFF; };
        auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
        auto append32 = [&](std::uint32_t v) {
            out.resize(out.size() + 4);
            put32(out.size() - 4, v);
        };
        const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', elf_class, data, 1};
        std::memcpy(out.data(), ident, sizeof ident);
        put16(16, 2); // ET_EXEC
        put16(18, machine);
        put32(20, 1);
        put32(28, 52); // program headers right after the header
        put16(40, 52);
        put16(42, 32);
        put16(44, static_cast<std::uint32_t>(segments.size()));
        // The size of one section header: the ten words that section() appends.
        put16(46, 40);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const std::size_t ph = 52 + 32 * i;
            // Taken before the bytes are appended, so it is where they will start. The alignment
            // field of the program header stays zero, which asks for no alignment between offset
            // and address.
            const auto offset = static_cast<std::uint32_t>(out.size());
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
            put32(ph, 1); // PT_LOAD
            put32(ph + 4, offset);
            put32(ph + 8, s.vaddr);
            put32(ph + 12, s.paddr);
            put32(ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
            put32(ph + 20, s.memsz ? s.memsz : static_cast<std::uint32_t>(s.bytes.size()));
            // Readable, writable and executable.
            put32(ph + 24, 7);
        }
        // Sections: null, .symtab, .strtab, .shstrtab.
        std::string strtab(1, '\0');
        // The format reserves symbol 0 as an all-zero entry, so the table starts with 16 zero
        // bytes.
        std::vector<std::uint8_t> symtab(16, 0);
        for (const Function& f : functions) {
            // The name's offset is the table's length before the name is added. After the leading
            // NUL, "start" is at 1 and the name after it at 1 + 6 = 7.
            const auto name = static_cast<std::uint32_t>(strtab.size());
            strtab += f.name + '\0';
            std::uint8_t sym[16] = {};
            std::memcpy(sym, &name, 4);
            // Bit 0 marks a Thumb function in an ARM symbol table: address 0x40 is stored as 0x41.
            const std::uint32_t value = f.address | 1u;
            std::memcpy(sym + 4, &value, 4);
            std::memcpy(sym + 8, &f.size, 4);
            sym[12] = 0x12; // STB_GLOBAL, STT_FUNC
            sym[14] = 1;    // some defined section
            symtab.insert(symtab.end(), sym, sym + 16);
        }
        // The length is given because the text holds NULs and would otherwise end at the first
        // one. The names start at 1, 9 and 17, the numbers passed to section() below.
        const std::string shstrtab = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
        const auto symtab_off = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), symtab.begin(), symtab.end());
        const auto strtab_off = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), strtab.begin(), strtab.end());
        const auto shstrtab_off = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), shstrtab.begin(), shstrtab.end());
        while (out.size() % 4) out.push_back(0);
        // The section headers' offset is known only now, after the tables and the padding to a
        // multiple of four.
        put32(32, static_cast<std::uint32_t>(out.size()));
        put16(48, 4);
        // The index of .shstrtab among the four headers; it must follow their order below.
        put16(50, 3);
        auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t off, std::uint32_t size,
                           std::uint32_t link, std::uint32_t entsize) {
            // For a symbol table (type 2) the info word is the index of the first symbol that is
            // not local: 1, as only the null symbol comes before the global ones.
            for (std::uint32_t v : {name, type, 0u, 0u, off, size, link, type == 2 ? 1u : 0u, 1u, entsize}) append32(v);
        };
        section(0, 0, 0, 0, 0, 0);
        // The link value 2 is the index of .strtab, where this table's names are looked up.
        section(1, 2, symtab_off, static_cast<std::uint32_t>(symtab.size()), 2, 16);
        section(9, 3, strtab_off, static_cast<std::uint32_t>(strtab.size()), 0, 0);
        section(17, 3, shstrtab_off, static_cast<std::uint32_t>(shstrtab.size()), 0, 0);
        return out;
    }

    // Writes the image to a fresh file under the temp directory.
    std::filesystem::path write(const std::string& stem) const { return write_file(stem + ".elf", bytes()); }

    // This test process's folder under the temp directory, made if need be.
    static std::filesystem::path dir()
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("trellow-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder;
    }

    static std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& content)
    {
        const std::filesystem::path path = dir() / name;
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // the path is returned. A file of the same name is overwritten.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path;
    }
};

// A bootable program: a 16-entry vector table (SP at the top of SRAM, reset
// at `code`, every other entry at a `b .` named Default_Handler), then the
// Thumb halfwords of `code` named "start", then the handler, then the
// literal words (word-aligned; `literal_offset()` gives their position).
class TinyProgram {
public:
    // Right behind the vector table: 16 entries of 4 bytes are 0x40 bytes.
    static constexpr std::uint32_t kStart = 0x40;
    static constexpr std::uint32_t kStackTop = addresses::kSramEnd;

    TinyProgram(std::vector<std::uint16_t> code, std::vector<std::uint32_t> literals = {})
        : code_(std::move(code)), literals_(std::move(literals))
    {
    }

    // Names `halfwords` halfwords of code from `index` on as a function.
    TinyProgram& function(std::string name, std::size_t index, std::size_t halfwords)
    {
        // Index 3 with 2 halfwords becomes address 0x46 and size 4. The range is not checked
        // against the code's length.
        names_.push_back({std::move(name), kStart + 2 * static_cast<std::uint32_t>(index),
                          2 * static_cast<std::uint32_t>(halfwords)});
        return *this;
    }
    std::uint32_t address(std::size_t index) const { return kStart + 2 * static_cast<std::uint32_t>(index); }

    // Directly after the code: three halfwords put it at 0x46.
    std::uint32_t handler() const { return kStart + 2 * static_cast<std::uint32_t>(code_.size()); }
    // Past the handler's 2 bytes, rounded up to a word. A handler at 0x46 gives 0x48; one at 0x48
    // gives 0x4C, with a zero halfword between.
    std::uint32_t literals() const { return (handler() + 2 + 3) & ~3u; }
    // Offset byte of `ldr rN, [pc, #imm]` at halfword `index` of code for literal `k`.
    std::uint16_t ldr_literal(unsigned rd, std::size_t index, std::size_t k) const
    {
        // In Thumb the pc reads as the instruction's address plus 4, and a literal load rounds it
        // down to a word.
        const std::uint32_t pc = (kStart + 2 * static_cast<std::uint32_t>(index) + 4) & ~3u;
        // The offset is counted in words. With four halfwords of code, index 0 and k 0, pc is 0x44
        // and the literal is at 0x4C, so the offset is 2 and r0 gives 0x4802. Neither field is
        // masked: rd must be at most 7 and the offset at most 255. The result depends on the
        // code's length, so ask a program as long as the final one.
        return static_cast<std::uint16_t>(0x4800 | (rd << 8) | ((literals() + 4 * k - pc) / 4));
    }

    // Index 0 means no override, so the stack pointer entry cannot be replaced this way. Other
    // indexes must stay below 16, or the word lands in the code. The value is written as given, so
    // a handler address needs its Thumb bit set by the caller.
    TinyElf elf(std::uint32_t vector_override_index = 0, std::uint32_t vector_override = 0) const
    {
        std::vector<std::uint8_t> flash(literals() + 4 * literals_.size());
        auto put32 = [&](std::uint32_t at, std::uint32_t v) { std::memcpy(flash.data() + at, &v, 4); };
        put32(0, kStackTop);
        put32(4, kStart | 1u);
        // Entries 2 to 15 share the handler, so an exception without an override ends in its
        // endless loop.
        for (std::uint32_t i = 2; i < 16; ++i) put32(4 * i, handler() | 1u);
        if (vector_override_index) put32(4 * vector_override_index, vector_override);
        for (std::size_t i = 0; i < code_.size(); ++i) std::memcpy(flash.data() + kStart + 2 * i, &code_[i], 2);
        const std::uint16_t spin = 0xE7FE;
        std::memcpy(flash.data() + handler(), &spin, 2);
        for (std::size_t k = 0; k < literals_.size(); ++k) put32(literals() + 4 * static_cast<std::uint32_t>(k), literals_[k]);
        TinyElf e;
        e.segments.push_back({0, 0, flash, 0});
        e.functions.push_back({"start", kStart, 2 * static_cast<std::uint32_t>(code_.size())});
        e.functions.push_back({"Default_Handler", handler(), 2});
        e.functions.insert(e.functions.end(), names_.begin(), names_.end());
        return e;
    }

private:
    std::vector<std::uint16_t> code_;
    std::vector<std::uint32_t> literals_;
    std::vector<TinyElf::Function> names_;
};

// Thumb encodings the tests use.
namespace thumb {
constexpr std::uint16_t kNop = 0xBF00;
constexpr std::uint16_t kSpin = 0xE7FE; // b .
constexpr std::uint16_t kBxLr = 0x4770;
// The operands are not masked: rd must be 0 to 7 and imm 0 to 255, as a larger imm would spill
// into the register bits. adds_imm(1, 5) gives 0x3105.
constexpr std::uint16_t adds_imm(unsigned rd, unsigned imm) { return static_cast<std::uint16_t>(0x3000 | (rd << 8) | imm); }
constexpr std::uint16_t movs_imm(unsigned rd, unsigned imm) { return static_cast<std::uint16_t>(0x2000 | (rd << 8) | imm); }
// Loads and stores rt, [rn] at widths 4, 2, 1.
constexpr std::uint16_t str(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x6000 | (rn << 3) | rt); }
// The offset field is left at zero, so the address is rn itself; ldr(1, 2) gives 0x6811. Both
// registers must be 0 to 7, here and in the other widths.
constexpr std::uint16_t ldr(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x6800 | (rn << 3) | rt); }
constexpr std::uint16_t strh(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x8000 | (rn << 3) | rt); }
constexpr std::uint16_t ldrh(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x8800 | (rn << 3) | rt); }
constexpr std::uint16_t strb(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x7000 | (rn << 3) | rt); }
constexpr std::uint16_t ldrb(unsigned rt, unsigned rn) { return static_cast<std::uint16_t>(0x7800 | (rn << 3) | rt); }
constexpr std::uint16_t adds_reg(unsigned rd, unsigned rn, unsigned rm)
{
    // Three register fields of three bits each: adds_reg(0, 1, 2) is 0x1800 | 0x80 | 0x08, which
    // gives 0x1888.
    return static_cast<std::uint16_t>(0x1800 | (rm << 6) | (rn << 3) | rd);
}
// The immediate takes the low 8 bits; a larger one would change the opcode.
constexpr std::uint16_t svc(unsigned imm) { return static_cast<std::uint16_t>(0xDF00 | imm); }
} // namespace thumb

} // namespace trellow::test
