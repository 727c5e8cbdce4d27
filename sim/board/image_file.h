// The image files a programmer takes, read into the board's one image
// kind: an ELF as it is; an Intel HEX or raw binary file (what objcopy makes
// of the ELF) as the bytes it places, with no symbols and no sections.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "sim/core/elf_image.h"

namespace trellow::sim {

enum class ImageFormat {
    Elf,      // anything not named .hex or .bin, and any file that begins as an ELF does
    IntelHex, // .hex: records of bytes at 32-bit addresses
    Binary,   // .bin: the bytes of flash from address 0, where the chip boots from
};
std::string_view to_string(ImageFormat format);

struct ImageFile {
    ImageFormat format = ImageFormat::Elf;
    ElfImage image;
};

// Reads and checks the file (LoadError with one line naming it), its
// bytes lying in `areas` (the first one flash) with a vector table at 0.
// Every format is refused the same way when it is no regular file or is
// larger than ElfImage::kMaxFileBytes.
ImageFile load_image_file(const std::filesystem::path& path, const std::vector<ElfImage::Area>& areas);

} // namespace trellow::sim
