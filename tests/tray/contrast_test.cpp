// The tray pictures as the tray is handed them, laid over a light and a dark taskbar: wherever the
// picture meets the taskbar, a colour that stands out from it at 3:1 or more lies within a few
// pixels, so the mark's edge is seen on both, in both states, at every size a tray shows it.
#include "app/app_fixture.hpp"

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "korvel_internals.hpp"
#include "tray/tray.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace varn {
namespace {

struct Colour {
  double r, g, b;
};

// Relative luminance of an sRGB colour given in bytes' scale (0-255), as the contrast ratio of
// the accessibility guidelines defines it.
double luminance(const Colour& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(const Colour& a, const Colour& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct EdgeReport {
  std::size_t edge_pixels = 0;
  std::size_t unseen = 0;  // edge pixels with no contrasting colour near
  std::string first_unseen;
};

// The picture over `ground` as the taskbar draws it (straight alpha, blended in sRGB). Its shape
// is where it is at least half opaque; each pixel of the shape's edge (next to a pixel outside
// it) needs a pixel of the shape within `reach` whose colour contrasts with the ground at 3:1.
EdgeReport edge_contrast(const korvel::Image& picture, const Colour& ground, int reach) {
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  std::vector<bool> shape(static_cast<std::size_t>(w) * h);
  // A summed-area table of the contrasting pixels answers "any within reach" at once.
  std::vector<long> seen(static_cast<std::size_t>(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    long row = 0;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      const double a = p[3] / 255.0;
      const Colour shown{p[0] * a + ground.r * (1 - a), p[1] * a + ground.g * (1 - a), p[2] * a + ground.b * (1 - a)};
      const bool in = p[3] >= 128;
      shape[static_cast<std::size_t>(y) * w + x] = in;
      row += in && contrast(shown, ground) >= 3.0;
      seen[static_cast<std::size_t>(y + 1) * (w + 1) + x + 1] = seen[static_cast<std::size_t>(y) * (w + 1) + x + 1] +
                                                                row;
    }
  }
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && shape[std::size_t(y) * w + x]; };
  auto count = [&](int x0, int y0, int x1, int y1) {  // contrasting pixels in [x0, x1] x [y0, y1]
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w - 1), y1 = std::min(y1, h - 1);
    auto at = [&](int x, int y) { return seen[std::size_t(y) * (w + 1) + x]; };
    return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
  };
  EdgeReport report;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!inside(x, y) || (inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1))) continue;
      ++report.edge_pixels;
      if (count(x - reach, y - reach, x + reach, y + reach) > 0) continue;
      if (report.unseen++ == 0) report.first_unseen = std::to_string(x) + "," + std::to_string(y);
    }
  return report;
}

// The pictures a tray is handed, as the program hands them: the icon built at a signed-out start,
// then the one a sign-in sets.
std::array<korvel::Image, 2> handed_pictures() {
  testing::ProgramOnHeadless p;
  auto pictures = *tray::decode_tray_pictures();
  EXPECT_TRUE(tray::build_tray_icon(p.handle, *pictures, {.running = true}, show_main_window));
  korvel::Image signed_out = p.backend->tray("main-tray")->spec.icon.value_or(korvel::Image{});
  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  base::Waker waker;
  tray::TrayUpdateTask task({p.handle, provider->subscribe_auth_state(), true, false, pictures}, waker);
  provider->set_auth_state(true);
  task.step();
  p.backend->pump();
  korvel::Image signed_in = p.backend->tray("main-tray")->spec.icon.value_or(korvel::Image{});
  return {signed_in, signed_out};
}

TEST(TrayContrastTest, BothPicturesStandOutOnLightAndDarkTaskbars) {
  const auto handed = handed_pictures();
  const std::array<const char*, 2> states{"signed in", "signed out"};
  struct Ground {
    const char* name;
    Colour colour;
  };
  const std::array grounds{Ground{"#f3f3f3", {243, 243, 243}}, Ground{"#202020", {32, 32, 32}}};
  for (std::size_t s = 0; s < handed.size(); ++s) {
    ASSERT_TRUE(handed[s].valid()) << states[s];
    // As handed (the Linux tray host reads these pixels and scales them itself), and at the
    // notification area's small-icon sizes from 100 to 200 %, scaled as the Windows tray scales.
    std::vector<korvel::Image> sizes{handed[s]};
    for (std::uint32_t side : {16u, 20u, 24u, 32u})
      sizes.push_back(korvel::testing::scale_image(handed[s], side, side));
    for (const auto& picture : sizes)
      for (const auto& ground : grounds) {
        // A share of the side: about two pixels at 16, the outline's width and a half.
        const int reach = std::max(2, static_cast<int>(std::lround(picture.width * 0.09)));
        auto r = edge_contrast(picture, ground.colour, reach);
        SCOPED_TRACE(std::string(states[s]) + " at " + std::to_string(picture.width) + " px over " + ground.name);
        EXPECT_GT(r.edge_pixels, picture.width);  // a mark with an edge at all
        EXPECT_EQ(r.unseen, 0u) << "of " << r.edge_pixels << " edge pixels, first at " << r.first_unseen;
      }
  }
}

}  // namespace
}  // namespace varn
