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

const korvel::Image& TrayPicture::image() const {
  std::call_once(decoded_, [this] {
    auto decoded = decode_png(png_);
    if (decoded)
      image_ = std::move(*decoded);
    else
      base::log::error(kLogTarget, "Failed to decode a tray picture: {}", decoded.error());
  });
  return image_;
}

Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures(std::span<const unsigned char> signed_in_png,
                                                                 std::span<const unsigned char> signed_out_png) {
  // Decoded whole and let go: which one a start shows is not known here, and the other would
  // hold its pixels for nothing.
  if (auto in = decode_png(signed_in_png); !in) return err("signed-in tray picture: " + in.error());
  if (auto out = decode_png(signed_out_png); !out) return err("signed-out tray picture: " + out.error());
  return std::shared_ptr<const TrayPictures>(new TrayPictures{TrayPicture(signed_in_png), TrayPicture(signed_out_png)});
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
