// A picture of lit and dark pixels as an 8-bit greyscale PNG (through
// libpng), one PNG pixel a pixel: lit white, dark black.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace trellow::sim {

// `pixels` row by row, nonzero lit. An empty string, or why the file could
// not be written.
std::string write_png(const std::string& path, unsigned width, unsigned height, std::span<const std::uint8_t> pixels);

} // namespace trellow::sim
