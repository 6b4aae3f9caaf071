#pragma once
// The tray icon "main-tray": its menu, picture and tooltip follow the signed-in state.
#include "auth/token_provider.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/task.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/runtime/watch.hpp"

#include <korvel/handle.hpp>
#include <korvel/image.hpp>
#include <korvel/result.hpp>
#include <korvel/tray.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace varn::tray {

inline constexpr const char* kLogTarget = "korvel_app_lib::tray";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kProductName = "plovanti Varn";

// The side of the pixels handed to the tray: the largest a tray draws (a 22-pixel panel at twice
// the scale; Windows' small icon at 200 % is 32). A larger picture handed on as it is was
// re-encoded at full size by the indicator at every start.
inline constexpr std::uint32_t kTrayPictureSide = 44;

// A compiled-in tray picture at tray size: decoded and scaled once, when it is checked at start;
// a few KiB of pixels, kept for the process's life.
class TrayPicture {
 public:
  explicit TrayPicture(korvel::Image image) : image_(std::move(image)) {}
  TrayPicture(const TrayPicture&) = delete;
  TrayPicture& operator=(const TrayPicture&) = delete;
  // The same pixels at every call, from any thread.
  const korvel::Image& image() const { return image_; }

 private:
  korvel::Image image_;
};

struct TrayPictures {
  TrayPicture signed_in;
  TrayPicture signed_out;
};

// Any PNG to straight RGBA; the error names what was wrong.
base::Result<korvel::Image> decode_png(std::span<const unsigned char> png);
// A picture larger than `side` on either edge, averaged down to fit it (edges kept in
// proportion, at least one pixel); a smaller one as it is. Colours are averaged by their
// alpha, so a mark of one colour keeps exactly that colour at its soft edges.
korvel::Image fit_picture(const korvel::Image& image, std::uint32_t side);
// fit_picture(decode_png(png), side), byte for byte. A non-interlaced 8-bit RGBA PNG is averaged
// straight from its inflated rows, without a full-size copy of its pixels.
base::Result<korvel::Image> decode_png_fitted(std::span<const unsigned char> png, std::uint32_t side);
// The two pictures, the signed-in one checked first: each must decode whole, pixels included
// (a header that reads says nothing of the pixels); both are kept at tray size.
base::Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures(std::span<const unsigned char> signed_in_png,
                                                                       std::span<const unsigned char> signed_out_png);
// The compiled-in pair.
base::Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures();
std::span<const unsigned char> compiled_in_signed_in_png();
std::span<const unsigned char> compiled_in_signed_out_png();

// decode_tray_pictures() on a thread of its own, started with the process and waited for where the
// pictures are needed: the decoding runs beside the steps between, not on the way to the tray.
class TrayPicturesCheck {
 public:
  static TrayPicturesCheck start();
  // The pictures, or the first picture's failure. Once.
  base::Result<std::shared_ptr<const TrayPictures>> wait();

 private:
  std::future<base::Result<std::shared_ptr<const TrayPictures>>> done_;
};

// What the tray shows follows these: the signed-in flag of the moment, and whether a sensor
// ran and silent activation applied when the program started.
struct TrayFlags {
  bool running = false;
  bool signed_in = false;
  bool activating = false;
};

korvel::Result<korvel::Menu> build_tray_menu(const TrayFlags& flags);

struct PictureAndTooltip {
  const korvel::Image* picture;
  std::string tooltip;
};
// Follows `signed_in` and `activating` only.
PictureAndTooltip tray_icon_and_tooltip(const TrayPictures& pictures, const TrayFlags& flags);

// Opens the main window (the shell's show_main_window, handed in to keep this module below it).
using ShowWindow = void (*)(const korvel::AppHandle&);

// "sign-in" and "show" open the main window; every other id is ignored.
void on_tray_menu_event(const korvel::AppHandle& app, const std::string& item_id, ShowWindow show);

// Builds "main-tray" for the start-up flags; a left click opens the menu.
korvel::Result<korvel::TrayIcon> build_tray_icon(const korvel::AppHandle& app, const TrayPictures& pictures,
                                                 const TrayFlags& flags, ShowWindow show);

struct TrayUpdateState {
  korvel::AppHandle app;
  base::WatchReceiver<auth::AuthState> auth_state;
  bool running = false;
  bool activating = false;
  std::shared_ptr<const TrayPictures> pictures;
};

// Rebuilds the tray at every change of the signed-in state after it was made; ends when the
// state's sender is gone.
class TrayUpdateTask : public base::StepTask {
 public:
  TrayUpdateTask(TrayUpdateState state, const base::Waker& waker);
  base::Step step() override;

 private:
  void rebuild(bool signed_in);
  TrayUpdateState state_;
};

base::TaskHandle tray_update_task(TrayUpdateState state, base::TaskRuntime& runtime, const base::Clock& clock);

}  // namespace varn::tray
