// libFuzzer target for the ELF loader: any bytes must give an image or a
// LoadError, never a crash, a hang or a sanitizer report. Built and run by
// bench/run-fuzz.sh, not by the normal build.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/core/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<trellow::sim::ElfImage::Area> areas = {{0x0000'0000, 0x4'0000},
                                                                    {0x2000'0000, 0x1'0000}};
    try {
        const trellow::sim::ElfImage image =
            trellow::sim::ElfImage::parse(std::vector<std::uint8_t>(data, data + size), "fuzz", areas);
        // Exercise the symbol side too.
        (void)image.describe(0x100);
        (void)image.find("main");
        (void)image.section(".stack");
    } catch (const trellow::sim::LoadError&) {
    }
    return 0;
}
