#include "tray/tray.hpp"

#include "base/logging/log.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace varn::tray {

using base::err;
using base::Result;

extern const unsigned char k_signed_in_png[];
extern const std::size_t k_signed_in_png_size;
extern const unsigned char k_signed_out_png[];
extern const std::size_t k_signed_out_png_size;

namespace {

// No string objects of static life: a tray update may still run on a task thread while those of
// the process are destroyed at its exit.
constexpr std::string_view kNotRunningLine = "\u25CB Not running  \u2014  detection unavailable";
constexpr std::string_view kActivatingLine = "\u25CB Activating this device\u2026";
std::string running_line() { return std::string("\u25CF ") + kProductName + " is running"; }
std::string sign_in_line() { return std::string("Sign in to ") + kProductName; }

}  // namespace

Result<korvel::Image> decode_png(std::span<const unsigned char> png) {
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return err("PNG too large");
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (!pixels) return err(std::string("cannot decode PNG: ") + stbi_failure_reason());
  korvel::Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.assign(pixels, pixels + std::size_t{image.width} * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

namespace {

// Pixels of 4 bytes, rows `stride` bytes apart: a decoded picture, or a PNG's inflated rows past
// their filter bytes.
struct RgbaRows {
  const std::uint8_t* first;
  std::size_t stride;
  std::uint32_t width;
  std::uint32_t height;
};

// fit_picture's averaging; `ready(end)` is called before rows below `end` are read.
template <class Ready>
korvel::Image fit_rows(const RgbaRows& rows, std::uint32_t side, Ready&& ready) {
  const std::uint64_t longer = std::max(rows.width, rows.height);
  korvel::Image out;
  out.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{rows.width} * side / longer));
  out.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{rows.height} * side / longer));
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Each pixel of the result is the mean of the source pixels its area covers.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::size_t y0 = std::size_t{y} * rows.height / out.height;
    const std::size_t y1 = std::max(y0 + 1, std::size_t{y + 1} * rows.height / out.height);
    ready(y1);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::size_t x0 = std::size_t{x} * rows.width / out.width;
      const std::size_t x1 = std::max(x0 + 1, std::size_t{x + 1} * rows.width / out.width);
      std::uint64_t alpha = 0, colour[3] = {0, 0, 0};
      for (std::size_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = rows.first + sy * rows.stride + x0 * 4;
        for (std::size_t sx = x0; sx < x1; ++sx, p += 4) {
          alpha += p[3];
          for (int c = 0; c < 3; ++c) colour[c] += std::uint64_t{p[c]} * p[3];
        }
      }
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      std::uint8_t* q = out.rgba.data() + (std::size_t{y} * out.width + x) * 4;
      for (int c = 0; c < 3; ++c) q[c] = alpha ? static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha) : 0;
      q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
    }
  }
  return out;
}

std::uint32_t read_be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A non-interlaced 8-bit RGBA PNG whose chunks are whole, up to its end chunk: its size and its
// image data, joined. Any other PNG, or anything that is none, gives nothing.
struct PlainRgbaPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> image_data;
};

std::optional<PlainRgbaPng> plain_rgba_png(std::span<const unsigned char> png) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 + 25 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return {};
  const unsigned char* header = png.data() + 8;
  if (read_be32(header) != 13 || std::memcmp(header + 4, "IHDR", 4) != 0) return {};
  PlainRgbaPng plain;
  plain.width = read_be32(header + 8);
  plain.height = read_be32(header + 12);
  // Bit depth 8, colour type 6 (RGBA), the one compression and filter method, no interlacing.
  const unsigned char kind[5] = {8, 6, 0, 0, 0};
  if (std::memcmp(header + 16, kind, 5) != 0) return {};
  // The inflated rows, a filter byte each, must fit one buffer that stb can fill.
  constexpr std::uint32_t kMaxSide = 1u << 14;
  if (plain.width == 0 || plain.height == 0 || plain.width > kMaxSide || plain.height > kMaxSide) return {};
  for (std::size_t at = 8 + 25; at + 12 <= png.size();) {
    const std::size_t length = read_be32(png.data() + at);
    if (length > png.size() - at - 12) return {};
    const unsigned char* type = png.data() + at + 4;
    const unsigned char* data = type + 4;
    if (std::memcmp(type, "IEND", 4) == 0) {
      if (plain.image_data.empty()) return {};
      return plain;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) plain.image_data.insert(plain.image_data.end(), data, data + length);
    at += 12 + length;
  }
  return {};
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes a row's filter in place: `row` begins with its filter byte; `above` is the row above,
// unfiltered, past its filter byte (null for the first row). False for an unknown filter.
bool unfilter_row(unsigned char* row, const unsigned char* above, std::size_t bytes) {
  unsigned char* x = row + 1;
  constexpr std::size_t bpp = 4;
  switch (row[0]) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) x[i] = static_cast<unsigned char>(x[i] + x[i - bpp]);
      return true;
    case 2:
      if (above)
        for (std::size_t i = 0; i < bytes; ++i) x[i] = static_cast<unsigned char>(x[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i) {
        const int left = i >= bpp ? x[i - bpp] : 0, up = above ? above[i] : 0;
        x[i] = static_cast<unsigned char>(x[i] + (left + up) / 2);
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bytes; ++i) {
        const int left = i >= bpp ? x[i - bpp] : 0, up = above ? above[i] : 0;
        const int corner = above && i >= bpp ? above[i - bpp] : 0;
        x[i] = static_cast<unsigned char>(x[i] + paeth(left, up, corner));
      }
      return true;
    default: return false;
  }
}

// The plain picture inflated once into one buffer and averaged from its rows as they are
// unfiltered, in place: no full-size RGBA copy (the 1024-pixel mark's three 4 MiB buffers, made
// and written at every start, were most of its decoding time). Nothing when the data does not
// inflate to exactly its rows or a row's filter is unknown.
std::optional<korvel::Image> fit_plain_png(const PlainRgbaPng& png, std::uint32_t side) {
  const std::size_t bytes = std::size_t{png.width} * 4, stride = bytes + 1;
  const std::size_t raw_size = stride * png.height;
  if (raw_size > static_cast<std::size_t>(INT_MAX) || png.image_data.size() > static_cast<std::size_t>(INT_MAX))
    return {};
  // Left unset: the inflating writes every byte.
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[raw_size]);
  if (!raw) return {};
  const int inflated = stbi_zlib_decode_buffer(reinterpret_cast<char*>(raw.get()), static_cast<int>(raw_size),
                                               reinterpret_cast<const char*>(png.image_data.data()),
                                               static_cast<int>(png.image_data.size()));
  if (inflated < 0 || static_cast<std::size_t>(inflated) != raw_size) return {};
  std::size_t unfiltered = 0;
  bool filters_known = true;
  auto ready = [&](std::size_t end) {
    for (; unfiltered < end && filters_known; ++unfiltered) {
      unsigned char* row = raw.get() + unfiltered * stride;
      filters_known = unfilter_row(row, unfiltered ? row - stride + 1 : nullptr, bytes);
    }
  };
  const RgbaRows rows{raw.get() + 1, stride, png.width, png.height};
  korvel::Image out;
  if (png.width <= side && png.height <= side) {
    ready(png.height);
    out.width = png.width;
    out.height = png.height;
    out.rgba.resize(bytes * png.height);
    for (std::uint32_t y = 0; y < png.height; ++y)
      std::memcpy(out.rgba.data() + y * bytes, rows.first + y * stride, bytes);
  } else {
    out = fit_rows(rows, side, ready);
  }
  if (!filters_known) return {};
  return out;
}

}  // namespace

korvel::Image fit_picture(const korvel::Image& image, std::uint32_t side) {
  if (!image.valid() || side == 0 || (image.width <= side && image.height <= side)) return image;
  return fit_rows({image.rgba.data(), std::size_t{image.width} * 4, image.width, image.height}, side,
                  [](std::size_t) {});
}

Result<korvel::Image> decode_png_fitted(std::span<const unsigned char> png, std::uint32_t side) {
  if (side > 0)
    if (auto plain = plain_rgba_png(png))
      if (auto fitted = fit_plain_png(*plain, side)) return std::move(*fitted);
  // Any other kind, and every failure, as the full decoder sees it.
  auto image = decode_png(png);
  if (!image) return image;
  return fit_picture(*image, side);
}

Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures(std::span<const unsigned char> signed_in_png,
                                                                 std::span<const unsigned char> signed_out_png) {
  auto in = decode_png_fitted(signed_in_png, kTrayPictureSide);
  if (!in) return err("signed-in tray picture: " + in.error());
  auto out = decode_png_fitted(signed_out_png, kTrayPictureSide);
  if (!out) return err("signed-out tray picture: " + out.error());
  return std::shared_ptr<const TrayPictures>(
      new TrayPictures{TrayPicture(std::move(*in)), TrayPicture(std::move(*out))});
}

std::span<const unsigned char> compiled_in_signed_in_png() { return {k_signed_in_png, k_signed_in_png_size}; }
std::span<const unsigned char> compiled_in_signed_out_png() { return {k_signed_out_png, k_signed_out_png_size}; }

Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures() {
  return decode_tray_pictures({k_signed_in_png, k_signed_in_png_size}, {k_signed_out_png, k_signed_out_png_size});
}

TrayPicturesCheck TrayPicturesCheck::start() {
  TrayPicturesCheck check;
  try {
    check.done_ = std::async(std::launch::async, [] { return decode_tray_pictures(); });
  } catch (const std::system_error&) {
    // No thread to be had: decode here, before setup goes on.
    std::promise<Result<std::shared_ptr<const TrayPictures>>> now;
    now.set_value(decode_tray_pictures());
    check.done_ = now.get_future();
  }
  return check;
}

Result<std::shared_ptr<const TrayPictures>> TrayPicturesCheck::wait() { return done_.get(); }

korvel::Result<korvel::Menu> build_tray_menu(const TrayFlags& flags) {
  korvel::Menu menu;
  if (flags.signed_in)
    menu.item("status", flags.running ? running_line() : std::string(kNotRunningLine), false);
  else if (flags.activating)
    menu.item("status", std::string(kActivatingLine), false);
  else
    menu.item("sign-in", sign_in_line(), true);
  menu.separator().item("show", "Open Dashboard", true);
  return menu;
}

PictureAndTooltip tray_icon_and_tooltip(const TrayPictures& pictures, const TrayFlags& flags) {
  if (flags.signed_in) return {&pictures.signed_in.image(), kProductName};
  return {&pictures.signed_out.image(),
          std::string(kProductName) + (flags.activating ? " \u2014 activating\u2026" : " \u2014 sign in required")};
}

void on_tray_menu_event(const korvel::AppHandle& app, const std::string& item_id, ShowWindow show) {
  if (item_id == "sign-in" || item_id == "show") show(app);
}

korvel::Result<korvel::TrayIcon> build_tray_icon(const korvel::AppHandle& app, const TrayPictures& pictures,
                                                 const TrayFlags& flags, ShowWindow show) {
  auto menu = build_tray_menu(flags);
  if (!menu) return err(menu.error());
  auto look = tray_icon_and_tooltip(pictures, flags);
  return korvel::TrayIconBuilder(kTrayId)
      .icon(*look.picture)
      .tooltip(std::move(look.tooltip))
      .menu(std::move(*menu))
      .show_menu_on_left_click(true)
      .on_menu_event([show](const korvel::AppHandle& a, const std::string& id) { on_tray_menu_event(a, id, show); })
      .build(app);
}

TrayUpdateTask::TrayUpdateTask(TrayUpdateState state, const base::Waker& waker) : state_(std::move(state)) {
  state_.auth_state.set_waker(waker);
}

base::Step TrayUpdateTask::step() {
  if (state_.auth_state.changed()) {
    rebuild(state_.auth_state.borrow_and_mark_seen().signed_in);
    return base::Step::progress();
  }
  if (state_.auth_state.closed()) return base::Step::finished();
  return base::Step::idle();
}

void TrayUpdateTask::rebuild(bool signed_in) {
  const TrayFlags flags{.running = state_.running, .signed_in = signed_in, .activating = state_.activating};
  auto menu = build_tray_menu(flags);
  if (!menu) {
    base::log::error(kLogTarget, "Failed to rebuild tray menu: {}", menu.error());
    return;
  }
  auto look = tray_icon_and_tooltip(*state_.pictures, flags);
  auto icon = state_.app.tray_by_id(kTrayId);
  if (!icon) return;
  // Each setter's failure is dropped on purpose; the others still go ahead.
  (void)icon->set_menu(std::move(*menu));
  (void)icon->set_icon(*look.picture);
  (void)icon->set_tooltip(std::move(look.tooltip));
}

base::TaskHandle tray_update_task(TrayUpdateState state, base::TaskRuntime& runtime, const base::Clock& clock) {
  return runtime.spawn_step_task<TrayUpdateTask>("tray-update", clock, std::move(state));
}

}  // namespace varn::tray
