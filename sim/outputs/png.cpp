#include "sim/outputs/png.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace trellow::sim {

std::string write_png(const std::string& path, unsigned width, unsigned height, std::span<const std::uint8_t> pixels)
{
    if (pixels.size() != std::size_t{width} * height) return "the picture is not " + std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::uint8_t> grey(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) grey[i] = pixels[i] != 0 ? 0xFF : 0x00;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    if (png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr) == 0) {
        std::string why = image.message;
        png_image_free(&image);
        return why;
    }
    return {};
}

} // namespace trellow::sim
