// A picture of lit and dark pixels as an 8-bit greyscale PNG (through
// libpng), one PNG pixel a pixel: lit white, dark black.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trellow::sim {

// `pixels` row by row, nonzero lit: the PNG file's bytes, or empty if
// libpng could not make them.
std::vector<std::uint8_t> encode_png(unsigned width, unsigned height, std::span<const std::uint8_t> pixels);

} // namespace trellow::sim
