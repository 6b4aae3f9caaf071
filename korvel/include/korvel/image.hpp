#pragma once
// Straight (not premultiplied) RGBA pictures, rows from the top down.
#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Image {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool valid() const { return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4; }
  friend bool operator==(const Image&, const Image&) = default;
};

// A picture held as static data and referenced in place.
struct ImageView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool empty() const { return rgba.empty(); }
  Image to_image() const { return Image{{rgba.begin(), rgba.end()}, width, height}; }
};

}  // namespace korvel
