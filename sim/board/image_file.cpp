#include "sim/board/image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
#include <string>

#include "sim/base/hex.h"

namespace trellow::sim {
namespace {

bool named(const std::filesystem::path& path, std::string_view extension)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == extension;
}

// The whole file, refused as the ELF loader refuses what is no image: not
// a regular file (a FIFO would block the read, a device never end), or
// larger than any image for this chip.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path)
{
    const std::string name = path.string();
    std::error_code error;
    const std::filesystem::file_status st = std::filesystem::status(path, error);
    if (st.type() == std::filesystem::file_type::not_found) throw LoadError(name + ": no such file");
    if (error) throw LoadError(name + ": cannot be opened (" + error.message() + ")");
    const char* kind = nullptr;
    switch (st.type()) {
    case std::filesystem::file_type::regular: break;
    case std::filesystem::file_type::directory: kind = "a directory"; break;
    case std::filesystem::file_type::fifo: kind = "a FIFO"; break;
    case std::filesystem::file_type::character: kind = "a character device"; break;
    case std::filesystem::file_type::block: kind = "a block device"; break;
    case std::filesystem::file_type::socket: kind = "a socket"; break;
    default: kind = "not a regular file"; break;
    }
    if (kind) throw LoadError(name + ": is " + kind + ", not an image file");
    const LoadError too_big(name + ": larger than any image for this chip could be (limit " +
                            std::to_string(ElfImage::kMaxFileBytes >> 20) + " MiB)");
    if (std::filesystem::file_size(path, error) > ElfImage::kMaxFileBytes) throw too_big;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(name + ": cannot be opened (" + std::strerror(errno) + ")");
    std::vector<std::uint8_t> bytes;
    char chunk[1 << 16];
    // The size is only a hint: the file may grow while it is read.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > ElfImage::kMaxFileBytes) throw too_big;
    }
    if (in.bad()) throw LoadError(name + ": cannot be read");
    return bytes;
}

// The bytes a HEX or binary file places, kept per area: no more memory
// than the areas hold, whatever addresses the file names.
class Placed {
public:
    explicit Placed(const std::vector<ElfImage::Area>& areas)
    {
        for (const ElfImage::Area& a : areas) areas_.push_back({a, std::vector<std::uint8_t>(a.size), std::vector<bool>(a.size)});
    }

    // Why the byte cannot be placed at `address`, or nothing.
    std::optional<std::string> put(std::uint64_t address, std::uint8_t value)
    {
        for (Area& a : areas_) {
            if (address < a.at.base || address - a.at.base >= a.at.size) continue;
            const std::size_t i = static_cast<std::size_t>(address - a.at.base);
            if (a.written[i]) return "a second byte for " + hex(static_cast<std::uint32_t>(address));
            a.written[i] = true;
            a.bytes[i] = value;
            return std::nullopt;
        }
        return address > UINT32_MAX ? "bytes past the 4 GiB address space"
                                    : "bytes at " + hex(static_cast<std::uint32_t>(address)) + ", outside flash and SRAM";
    }

    // Each run of bytes placed next to each other, as the segment an ELF would have for it.
    std::vector<Segment> segments() const
    {
        std::vector<Segment> out;
        for (const Area& a : areas_) {
            for (std::size_t i = 0; i < a.written.size();) {
                if (!a.written[i]) {
                    ++i;
                    continue;
                }
                const std::size_t from = i;
                while (i < a.written.size() && a.written[i]) ++i;
                out.push_back({a.at.base + static_cast<std::uint32_t>(from),
                               {a.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                a.bytes.begin() + static_cast<std::ptrdiff_t>(i)}});
            }
        }
        return out;
    }

private:
    struct Area {
        ElfImage::Area at;
        std::vector<std::uint8_t> bytes;
        std::vector<bool> written;
    };
    std::vector<Area> areas_;
};

int hex_digit(std::uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Intel HEX: one record a line, ":" then pairs of hex digits: the data's
// length, a 16-bit address, the record type, the data, and a checksum that
// makes all of them sum to 0. Data records place bytes at the address plus
// the latest base (type 02: a segment times 16, type 04: the upper 16
// bits); type 01 ends the file. The start addresses (03, 05) are left
// out: the chip boots through its vector table, whatever the file says.
void read_hex(const std::vector<std::uint8_t>& file, const std::string& name, Placed& placed)
{
    std::size_t line = 0, at = 0;
    std::uint64_t base = 0;
    while (at < file.size()) {
        ++line;
        std::size_t end = at;
        while (end < file.size() && file[end] != '\n') ++end;
        std::size_t stop = end;
        if (stop > at && file[stop - 1] == '\r') --stop;
        const auto fail = [&](const std::string& why) {
            throw LoadError(name + ": line " + std::to_string(line) + ": " + why);
        };
        if (stop == at) fail("empty line (an Intel HEX file ends with its end-of-file record)");
        if (file[at] != ':') fail("not an Intel HEX record (it begins with ':')");
        std::vector<std::uint8_t> record;
        for (std::size_t i = at + 1; i < stop; i += 2) {
            const int high = hex_digit(file[i]), low = i + 1 < stop ? hex_digit(file[i + 1]) : -1;
            if (high < 0 || low < 0) fail("expected pairs of hex digits after ':'");
            record.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        if (record.size() < 5 || record.size() != 5u + record[0]) fail("the record's length does not match its byte count");
        std::uint8_t sum = 0;
        for (const std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) fail("checksum mismatch");
        const std::uint32_t offset = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
        const std::uint8_t* data = record.data() + 4;
        const unsigned count = record[0];
        switch (record[3]) {
        case 0x00:
            for (unsigned i = 0; i < count; ++i)
                if (const auto why = placed.put(base + offset + i, data[i])) fail(*why);
            break;
        case 0x01: return;
        case 0x02:
        case 0x04:
            if (count != 2) fail("an address record holds 2 bytes");
            base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << (record[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05: break;
        default: fail("unknown record type " + std::to_string(record[3]));
        }
        at = end + 1;
    }
    throw LoadError(name + ": no end-of-file record (truncated?)");
}

// An ELF of `segments` alone, for the one image loader there is: it checks
// the vector table as it does for any image.
std::vector<std::uint8_t> as_elf(const std::vector<Segment>& segments, const std::string& name)
{
    // The ELF header counts its program headers in 16 bits.
    if (segments.size() > 0xFFFF) throw LoadError(name + ": more than 65535 separate runs of bytes");
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(segments.size());
    std::vector<std::uint8_t> out(sizeof eh + segments.size() * sizeof(Elf32_Phdr));
    std::memcpy(out.data(), &eh, sizeof eh);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        Elf32_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = static_cast<Elf32_Off>(out.size());
        ph.p_vaddr = ph.p_paddr = s.address;
        ph.p_filesz = ph.p_memsz = static_cast<Elf32_Word>(s.bytes.size());
        ph.p_flags = PF_R | PF_W | PF_X;
        std::memcpy(out.data() + sizeof eh + i * sizeof ph, &ph, sizeof ph);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

} // namespace

std::string_view to_string(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Elf: return "ELF";
    case ImageFormat::IntelHex: return "Intel HEX";
    case ImageFormat::Binary: return "binary";
    }
    return "?";
}

ImageFile load_image_file(const std::filesystem::path& path, const std::vector<ElfImage::Area>& areas)
{
    ImageFile f;
    f.format = named(path, ".hex") ? ImageFormat::IntelHex : named(path, ".bin") ? ImageFormat::Binary : ImageFormat::Elf;
    if (f.format == ImageFormat::Elf) {
        f.image = ElfImage::load(path, areas);
        return f;
    }
    const std::string name = path.string();
    const std::vector<std::uint8_t> file = read_file(path);
    // An ELF under another name is still an ELF.
    if (file.size() >= SELFMAG && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0) {
        f.format = ImageFormat::Elf;
        f.image = ElfImage::parse(file, name, areas);
        return f;
    }
    Placed placed(areas);
    if (f.format == ImageFormat::IntelHex) {
        read_hex(file, name, placed);
    } else {
        if (file.empty()) throw LoadError(name + ": empty");
        const ElfImage::Area& flash = areas.front();
        if (file.size() > flash.size)
            throw LoadError(name + ": " + std::to_string(file.size()) + " bytes, more than the flash holds (" +
                            std::to_string(flash.size) + ")");
        for (std::size_t i = 0; i < file.size(); ++i) placed.put(flash.base + i, file[i]);
    }
    f.image = ElfImage::parse(as_elf(placed.segments(), name), name, areas);
    return f;
}

} // namespace trellow::sim
