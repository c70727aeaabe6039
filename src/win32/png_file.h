#pragma once

// A picture written as a PNG file: 8-bit RGB, each row unfiltered, deflated by zlib.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tq {

// `bgra` holds width * height pixels, top row first, 0xAARRGGBB as Windows' 32-bit DIBs
// hold them (blue in the lowest byte). False with the reason when the file cannot be made.
bool writePng(const std::filesystem::path& file, int width, int height, const std::vector<std::uint32_t>& bgra,
              std::string& error);

} // namespace tq
