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

#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace varn::tray {

inline constexpr const char* kLogTarget = "korvel_app_lib::tray";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kProductName = "plovanti Varn";

// A compiled-in tray picture, decoded when it is first shown and kept from then on: the
// signed-out picture alone is 4 MiB of pixels, which a start signed in does not show. Its pixels
// were decoded once already when it was checked, so this decoding does not fail.
class TrayPicture {
 public:
  explicit TrayPicture(std::span<const unsigned char> png) : png_(png) {}
  TrayPicture(const TrayPicture&) = delete;
  TrayPicture& operator=(const TrayPicture&) = delete;
  // The same pixels at every call, from any thread; empty when they cannot be decoded.
  const korvel::Image& image() const;

 private:
  std::span<const unsigned char> png_;
  mutable std::once_flag decoded_;
  mutable korvel::Image image_;
};

struct TrayPictures {
  TrayPicture signed_in;
  TrayPicture signed_out;
};

// Any PNG to straight RGBA; the error names what was wrong.
base::Result<korvel::Image> decode_png(std::span<const unsigned char> png);
// The two pictures, the signed-in one checked first: each must decode whole, pixels included
// (a header that reads says nothing of the pixels); the pixels are kept from when first shown.
base::Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures(std::span<const unsigned char> signed_in_png,
                                                                       std::span<const unsigned char> signed_out_png);
// The compiled-in pair.
base::Result<std::shared_ptr<const TrayPictures>> decode_tray_pictures();
std::span<const unsigned char> compiled_in_signed_in_png();

// decode_tray_pictures() on a thread of its own, started early in setup and waited for where the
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

base::TaskHandle tray_update_task(TrayUpdateState state, base::TaskRuntime& runtime = base::TaskRuntime::global(),
                                  const base::Clock& clock = base::RealClock::instance());

}  // namespace varn::tray
