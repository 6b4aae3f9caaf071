#pragma once
// Tray pictures come in any size (the signed-out one is 1024 pixels square); the notification
// area shows small icons, so they are reduced here with an area average. Portable.
#include <korvel/image.hpp>

#include <cstdint>
#include <vector>

namespace korvel::win32 {

// The picture scaled to width x height by averaging the source area under each target pixel,
// weighted by alpha so transparent pixels lend no colour. A valid picture in, a valid one out.
Image scale_image(const Image& source, std::uint32_t width, std::uint32_t height);

// Straight RGBA rows to the straight BGRA rows of a 32-bit icon bitmap (top-down).
std::vector<std::uint8_t> to_bgra(const Image& image);

}  // namespace korvel::win32
