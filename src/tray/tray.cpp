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
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

korvel::Image fit_picture(const korvel::Image& image, std::uint32_t side) {
  if (!image.valid() || side == 0 || (image.width <= side && image.height <= side)) return image;
  const std::uint64_t longer = std::max(image.width, image.height);
  korvel::Image out;
  out.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{image.width} * side / longer));
  out.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{image.height} * side / longer));
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Each pixel of the result is the mean of the source pixels its area covers.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::size_t y0 = std::size_t{y} * image.height / out.height;
    const std::size_t y1 = std::max(y0 + 1, std::size_t{y + 1} * image.height / out.height);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::size_t x0 = std::size_t{x} * image.width / out.width;
      const std::size_t x1 = std::max(x0 + 1, std::size_t{x + 1} * image.width / out.width);
      std::uint64_t alpha = 0, colour[3] = {0, 0, 0};
      for (std::size_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = image.rgba.data() + (sy * image.width + x0) * 4;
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

Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures(std::span<const unsigned char> signed_in_png,
                                                                 std::span<const unsigned char> signed_out_png) {
  auto in = decode_png(signed_in_png);
  if (!in) return err("signed-in tray picture: " + in.error());
  auto out = decode_png(signed_out_png);
  if (!out) return err("signed-out tray picture: " + out.error());
  return std::shared_ptr<const TrayPictures>(new TrayPictures{TrayPicture(fit_picture(*in, kTrayPictureSide)),
                                                              TrayPicture(fit_picture(*out, kTrayPictureSide))});
}

std::span<const unsigned char> compiled_in_signed_in_png() { return {k_signed_in_png, k_signed_in_png_size}; }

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
