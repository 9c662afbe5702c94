// A raw 8-bit RGBA image (rows top to bottom, no header), as window and tray icons take it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/result.hpp"

namespace norva::fw {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes a PNG file's bytes into RGBA (gdk-pixbuf).
Result<Image> decode_png(std::span<const uint8_t> png);

}  // namespace norva::fw
