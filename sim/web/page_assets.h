// The page's files, built with the simulator and kept in its binary, so the
// page needs neither the network nor files beside the program.
#pragma once

#include <span>
#include <string_view>

namespace trellow::sim::web {

struct PageAsset {
    std::string_view path; // "/", "/xterm.js"
    std::string_view type; // its media type (all are UTF-8 text)
    std::string_view body;
};

// Defined in the source the build generates from web/ and the page's npm packages.
std::span<const PageAsset> page_assets();

} // namespace trellow::sim::web
