#include "win32/icon_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace korvel::win32 {

Image scale_image(const Image& source, std::uint32_t width, std::uint32_t height) {
  if (!source.valid() || width == 0 || height == 0) return {};
  if (source.width == width && source.height == height) return source;
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t{width} * height * 4);
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (auto yy = static_cast<std::uint32_t>(y0); yy < source.height && yy < y1; ++yy) {
        const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
        for (auto xx = static_cast<std::uint32_t>(x0); xx < source.width && xx < x1; ++xx) {
          const double w = wy * (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0));
          const std::uint8_t* p = &source.rgba[(std::size_t{yy} * source.width + xx) * 4];
          const double pa = p[3] / 255.0;
          r += w * pa * p[0];
          g += w * pa * p[1];
          b += w * pa * p[2];
          a += w * pa;
          area += w;
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t{y} * width + x) * 4];
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
      if (a > 0) {
        q[0] = byte(r / a);
        q[1] = byte(g / a);
        q[2] = byte(b / a);
      }
      q[3] = area > 0 ? byte(255.0 * a / area) : 0;
    }
  }
  return out;
}

std::vector<std::uint8_t> to_bgra(const Image& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  return out;
}

}  // namespace korvel::win32
