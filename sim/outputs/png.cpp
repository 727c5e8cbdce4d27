/*
 * Makes each pixel one grey byte, then has libpng's simplified API encode the buffer straight into
 * memory.
 */
#include "sim/outputs/png.h"

#include <png.h>

#include <cstring>

namespace trellow::sim {

std::vector<std::uint8_t> encode_png(unsigned width, unsigned height, std::span<const std::uint8_t> pixels)
{
    // Widened before multiplying, so a 64-bit size_t keeps the product from wrapping.
    if (pixels.size() != std::size_t{width} * height) return {};
    std::vector<std::uint8_t> grey(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) grey[i] = pixels[i] != 0 ? 0xFF : 0x00;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    // First the size it takes, then the bytes.
    png_alloc_size_t size = 0;
    // A null buffer only asks for the size; row stride 0 means tightly packed rows.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr) == 0) return {};
    std::vector<std::uint8_t> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, grey.data(), 0, nullptr) == 0) return {};
    out.resize(size);
    return out;
}

} // namespace trellow::sim
