/*
 * Turns the bytes of an ELF executable into loadable segments, allocated sections and an
 * address-sorted symbol list, and answers name and address lookups on them. load() reads a file
 * under a size limit and hands the bytes to parse(), which checks the headers before it trusts any
 * offset, copies out what it needs and checks the vector table last. Input they refuse is reported
 * as LoadError. The lookups depend on the symbol order parse() leaves behind: ascending addresses,
 * and among aliases the name found in the debug information last.
 */
#include "sim/core/elf_image.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>
#include <map>
#include <memory>
#include <set>

#include "sim/base/hex.h"

namespace trellow::sim {
namespace {

// Addresses that more than one function name stands for: aliases, such as
// the weak handler names of a vector table that all mean the default handler.
std::map<std::uint32_t, std::string> names_as_written(Elf* elf, const std::vector<Symbol>& sorted);

// "uart_println(char const*, ...)::print_buffer" -> "uart_println::print_buffer":
// parameter lists (and the cv-qualifiers after them) dropped.
std::string plain_name(const std::string& name)
{
    // Only mangled names are demangled: the demangler reads a plain C name
    // such as "d" or "i" as a type and answers "double" or "int".
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If demangling
    // fails, the mangled name is returned as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) return name;
    std::string full = demangled.get();
    // Functions local to a file read best under their own name.
    for (std::size_t at; (at = full.find("(anonymous namespace)::")) != std::string::npos;)
        full.erase(at, 23);
    // Copies only what stands outside parentheses, so "Timer::start(unsigned int) const" becomes
    // "Timer::start"; the depth count handles nested ones such as function pointer parameters. The
    // anonymous namespace marker has to be gone by now, or its parentheses would be dropped here
    // and leave a stray "::".
    std::string out;
    int depth = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            if (depth == 0 && full.compare(i + 1, 6, " const") == 0) i += 6;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// The view points into the argument, so the string behind `plain` must outlive it.
std::string_view last_component(std::string_view plain)
{
    const auto pos = plain.rfind("::");
    return pos == std::string_view::npos ? plain : plain.substr(pos + 2);
}

// The range must fit in a single area; one that spans two adjacent areas is refused. The sums are
// 64-bit, so a range near the top of the 32-bit address space cannot wrap and pass.
bool inside(const std::vector<ElfImage::Area>& areas, std::uint64_t begin, std::uint64_t size)
{
    return std::any_of(areas.begin(), areas.end(), [&](const ElfImage::Area& a) {
        return begin >= a.base && begin + size <= std::uint64_t{a.base} + a.size;
    });
}

struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

} // namespace

ElfImage ElfImage::load(const std::filesystem::path& path, const std::vector<Area>& areas)
{
    const std::string name = path.string();
    auto cannot = [&](const char* what, int err) {
        return LoadError(name + ": " + what + " (" + std::strerror(err) + ")");
    };
    // Non-blocking, so that a FIFO without a writer cannot stall the open;
    // what is not a regular file is refused below before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is saved first because building the message may change it.
        const int err = errno;
        if (err == ENOENT) throw LoadError(name + ": no such file");
        if (err == ELOOP) throw cannot("symbolic link loop", err);
        throw cannot("cannot be opened", err);
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The check is made on the open descriptor, not the path, so it holds for the very file that
    // is read afterwards.
    if (::fstat(fd, &st) != 0) throw cannot("cannot be read", errno);
    if (S_ISDIR(st.st_mode)) throw LoadError(name + ": is a directory, not an ELF image");
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                           : S_ISCHR(st.st_mode) ? "a character device"
                           : S_ISBLK(st.st_mode) ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "not a regular file";
        throw LoadError(name + ": is " + kind + ", not an ELF image file");
    }
    auto too_big = [&] {
        return LoadError(name + ": larger than any image for this chip could be (limit " +
                         std::to_string(kMaxFileBytes >> 20) + " MiB)");
    };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) throw too_big();
    // The size is only a hint (files under /proc say 0, a file may grow
    // while read): read to the end, but never past the limit.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    // The buffer has one byte more than the reported size. A file of exactly that size leaves a
    // spare byte, so the next read can return 0 for the end without growing the buffer.
    std::size_t have = 0;
    for (;;) {
        // Growing has to come before the read: a read of zero bytes returns 0 and would look like
        // the end of the file. A reported size of 0 gives buffers of 1, 4096, 8192 and so on,
        // capped at the limit plus one; filling that last byte proves the file is too big.
        if (have == bytes.size()) {
            if (bytes.size() > kMaxFileBytes) throw too_big();
            bytes.resize(std::min<std::size_t>(kMaxFileBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw cannot("cannot be read", errno);
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // Drops the spare bytes, because parse() takes the vector's size as the file's length in its
    // truncation checks.
    bytes.resize(have);
    return parse(bytes, name, areas);
}

ElfImage ElfImage::parse(const std::vector<std::uint8_t>& file, std::string_view name, const std::vector<Area>& areas)
{
    const std::string who(name);
    // Always throws, so code after a failed check is not reached and later steps may rely on the
    // earlier ones.
    auto fail = [&](const std::string& why) { throw LoadError(who + ": " + why); };

    if (file.size() < 4 || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) fail("not an ELF file");
    // Has to precede the reads of the identification bytes below, which index into the header.
    if (file.size() < sizeof(Elf32_Ehdr)) fail("truncated ELF header");
    if (file[EI_CLASS] != ELFCLASS32) fail("not a 32-bit ELF (wrong class for the Cortex-M4)");
    if (file[EI_DATA] != ELFDATA2LSB) fail("not a little-endian ELF");

    // libelf requires this call before its other functions are used.
    elf_version(EV_CURRENT);
    // libelf works directly on the caller's buffer, so `file` must outlive `elf`. The image keeps
    // copies only and depends on neither after the return.
    std::unique_ptr<Elf, ElfCloser> elf(
        elf_memory(reinterpret_cast<char*>(const_cast<std::uint8_t*>(file.data())), file.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail("not an ELF file");
    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh)) fail("corrupt ELF header");
    if (eh.e_machine != EM_ARM) fail("not an ARM ELF (machine " + std::to_string(eh.e_machine) + ")");
    if (eh.e_type != ET_EXEC) fail("not an executable ELF");
    // Computed in 64 bits so that large header values cannot wrap. Three 32-byte program headers
    // at offset 52 need a file of at least 148 bytes.
    if (eh.e_phoff + std::uint64_t{eh.e_phnum} * eh.e_phentsize > file.size()) fail("truncated (program headers)");
    if (eh.e_shoff + std::uint64_t{eh.e_shnum} * eh.e_shentsize > file.size()) fail("truncated (section headers)");

    ElfImage image;
    std::size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) fail("corrupt program headers");
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) fail("corrupt program header");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Guards the copy from `file` below, which would otherwise read past its end.
        if (ph.p_offset + ph.p_filesz > file.size()) fail("truncated (segment " + std::to_string(i) + ")");
        // The load address is checked with the file size and the run address with the memory size,
        // since they may differ. Initialised data may lie in flash with 0x100 bytes and run in
        // SRAM with 0x400, the rest being zeroed memory that takes no room in flash.
        if (ph.p_filesz > ph.p_memsz || !inside(areas, ph.p_paddr, ph.p_filesz) ||
            !inside(areas, ph.p_vaddr, ph.p_memsz))
            fail("segment " + std::to_string(i) + " at " + hex(static_cast<std::uint32_t>(ph.p_vaddr)) +
                 " (load " + hex(static_cast<std::uint32_t>(ph.p_paddr)) + ", " + std::to_string(ph.p_memsz) +
                 " bytes) lies outside flash and SRAM");
        // A segment of zeroed memory alone still had to pass the area check, but has no bytes to
        // program.
        if (ph.p_filesz == 0) continue;
        Segment seg;
        seg.address = static_cast<std::uint32_t>(ph.p_paddr);
        seg.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(ph.p_offset),
                         file.begin() + static_cast<std::ptrdiff_t>(ph.p_offset + ph.p_filesz));
        image.segments_.push_back(std::move(seg));
    }

    // Without section headers this stays 0 and the loop below finds nothing: the image then has no
    // sections and no symbols, which is accepted.
    std::size_t shstrndx = 0;
    if (eh.e_shnum != 0 && elf_getshdrstrndx(elf.get(), &shstrndx) != 0) fail("corrupt section headers");
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) fail("corrupt section header");
        // SHT_NOBITS sections such as .bss occupy no file bytes, so their offset and size say
        // nothing about truncation.
        if (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > file.size()) fail("truncated (sections)");
        const char* sname = elf_strptr(elf.get(), shstrndx, sh.sh_name);
        if (sh.sh_flags & SHF_ALLOC)
            image.sections_.push_back({sname ? sname : "", static_cast<std::uint32_t>(sh.sh_addr),
                                       static_cast<std::uint32_t>(sh.sh_size)});
        if (sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || sh.sh_entsize == 0) fail("corrupt symbol table");
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (std::size_t k = 1; k < count; ++k) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(k), &sym)) fail("corrupt symbol table");
            const int type = GELF_ST_TYPE(sym.st_info);
            // Keeps defined functions and data objects. Untyped symbols, such as ARM's $t and $d
            // mapping symbols, would otherwise turn up as names for addresses.
            if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) continue;
            const char* symname = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!symname || !*symname) continue;
            Symbol s;
            s.name = symname;
            s.plain = plain_name(s.name);
            s.function = type == STT_FUNC;
            // A function's value carries the Thumb bit: 0x1235 becomes 0x1234. Data keeps bit 0,
            // since an object may really lie at an odd address.
            s.address = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            image.symbols_.push_back(std::move(s));
        }
    }
    // The binary search in containing() and the neighbour comparison in names_as_written() both
    // need this order. Being stable, the sort keeps symbol table order among equal addresses.
    std::stable_sort(image.symbols_.begin(), image.symbols_.end(),
                     [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    // Of several names for one function, addresses are described by the one
    // the code defines it as, which lookups find last among equals.
    const std::map<std::uint32_t, std::string> written = names_as_written(elf.get(), image.symbols_);
    if (!written.empty()) {
        auto is_written = [&](const Symbol& sym) {
            const auto it = written.find(sym.address);
            return sym.function && it != written.end() && it->second == sym.name;
        };
        // Addresses still decide first, so the order above holds; within one address the name from
        // the debug information moves behind its aliases, where containing() meets it first on its
        // way back.
        std::stable_sort(image.symbols_.begin(), image.symbols_.end(), [&](const Symbol& a, const Symbol& b) {
            return a.address != b.address ? a.address < b.address : !is_written(a) && is_written(b);
        });
    }

    // The core fetches SP and PC from the first two words at reset.
    std::uint32_t vectors[2] = {};
    bool found = false;
    for (const Segment& seg : image.segments_) {
        // Only a segment that starts exactly at 0 and holds both words counts.
        if (seg.address == 0 && seg.bytes.size() >= 8) {
            std::memcpy(vectors, seg.bytes.data(), 8);
            found = true;
        }
    }
    if (!found) fail("no vector table at address 0");
    // The caller must pass flash as the first area and RAM in the ones after it; an empty list is
    // not allowed.
    const Area& flash = areas.front();
    // The stack grows down from its initial pointer, so the end of an area is valid and its base
    // is not. For 0x10000 bytes at 0x20000000, 0x20010000 passes and 0x20000000 fails.
    if (!std::any_of(areas.begin() + 1, areas.end(), [&](const Area& a) {
            return vectors[0] > a.base && vectors[0] <= a.base + a.size;
        }))
        fail("no vector table: initial stack pointer " + hex(vectors[0]) + " is not in SRAM");
    // Bit 0 of the reset entry is the Thumb bit, not part of the address, and is masked off before
    // the comparison.
    if ((vectors[1] & ~1u) >= flash.base + flash.size)
        fail("no vector table: reset entry " + hex(vectors[1]) + " is not in flash");
    return image;
}

std::optional<Section> ElfImage::section(std::string_view name) const
{
    for (const Section& s : sections_)
        if (s.name == name) return s;
    return std::nullopt;
}

// An exact ELF name wins at once; if several symbols share it, the one at the lowest address is
// returned. The two looser passes need a single match. The pointer refers into symbols_ and must
// not outlive the image.
const Symbol* ElfImage::find(std::string_view name) const
{
    for (const Symbol& s : symbols_)
        if (s.name == name) return &s;
    const Symbol* hit = nullptr;
    int hits = 0;
    for (const Symbol& s : symbols_)
        if (s.plain == name) hit = &s, ++hits;
    if (hits == 1) return hit;
    // Several symbols with this plain name, such as overloads that differ only in their
    // parameters, end the search here. The last pass therefore starts with `hits` at 0.
    if (hits > 1) return nullptr;
    for (const Symbol& s : symbols_)
        if (last_component(s.plain) == name) hit = &s, ++hits;
    return hits == 1 ? hit : nullptr;
}

const Symbol& ElfImage::get(std::string_view name) const
{
    if (const Symbol* s = find(name)) return *s;
    // find() reports a miss and an ambiguity alike as null, so the matches are collected again to
    // tell them apart in the message.
    std::string candidates;
    for (const Symbol& s : symbols_)
        if (last_component(s.plain) == name) candidates += (candidates.empty() ? "" : ", ") + s.plain;
    if (!candidates.empty())
        throw std::invalid_argument("ambiguous symbol '" + std::string(name) + "': " + candidates);
    throw std::invalid_argument("no symbol '" + std::string(name) + "' in the image");
}

const Symbol* ElfImage::containing(std::uint32_t address) const
{
    // The nearest symbol starting at or below the address that still spans
    // it; sizeless labels span their own address only.
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](std::uint32_t a, const Symbol& s) { return a < s.address; });
    // Starts at the last symbol at or below the address and walks back, because a nearer symbol
    // may end too early. With A at 0x100 of size 0x40 and B at 0x110 of size 4, address 0x120 is
    // past B but inside A.
    while (it != symbols_.begin()) {
        --it;
        // Bounds the walk: an address 64 KiB or more beyond a symbol's start is not attributed to
        // it. The subtraction cannot wrap, as the symbols visited start at or below the address.
        if (address - it->address >= 0x10000) break;
        if (address < it->address + std::max(it->size, 1u)) return &*it;
    }
    return nullptr;
}

std::string ElfImage::describe(std::uint32_t address) const
{
    const Symbol* s = containing(address);
    if (!s) return hex(address);
    if (s->address == address) return s->plain;
    return s->plain + "+" + hex(address - s->address, 0, HexCase::Lower);
}

namespace {

// The debug information names each function once, as its source defines
// it; an alias has no entry of its own. Only consulted where names collide.
std::map<std::uint32_t, std::string> names_as_written(Elf* elf, const std::vector<Symbol>& sorted)
{
    // Addresses where two neighbouring entries are both functions. `sorted` must be ordered by
    // address for such pairs to meet.
    std::set<std::uint32_t> shared;
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].function && sorted[i - 1].function && sorted[i].address == sorted[i - 1].address)
            shared.insert(sorted[i].address);
    std::map<std::uint32_t, std::string> names;
    // Without collisions the debug information is not even opened.
    if (shared.empty()) return names;

    // The Dwarf handle borrows `elf`; dwarf_end() below does not close it, and the caller remains
    // its owner.
    Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (!dwarf) return names; // no debug information: keep the symbol table's order
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header = 0;
    // Each call yields one unit and the offset of the next. The unit's top entry lies just after
    // its header, hence offset + header.
    while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        Dwarf_Die die;
        if (dwarf_offdie(dwarf, offset + header, &cu) && dwarf_child(&cu, &die) == 0) {
            do {
                Dwarf_Addr low = 0;
                const char* name = nullptr;
                // Entries without a start address, such as declarations, have no code here and are
                // passed over.
                if (dwarf_tag(&die) == DW_TAG_subprogram && dwarf_lowpc(&die, &low) == 0 &&
                    (name = dwarf_diename(&die)) != nullptr) {
                    const auto address = static_cast<std::uint32_t>(low) & ~1u;
                    // The address had bit 0 cleared to match Symbol::address. emplace keeps the
                    // first name found for an address and ignores later ones.
                    if (shared.count(address)) names.emplace(address, name);
                }
            } while (dwarf_siblingof(&die, &die) == 0);
        }
        // Advances even when the unit could not be read or has no children, so the loop moves on
        // to the next.
        offset = next;
    }
    // The names were copied into strings before this, since those from dwarf_diename() belong to
    // the handle.
    dwarf_end(dwarf);
    return names;
}

} // namespace

} // namespace trellow::sim
