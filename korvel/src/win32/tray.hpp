#pragma once
// The backend's notification-area icons, each with its menu, on the backend's hidden window:
// added, changed, added again when Explorer starts anew, and the menu popped up on a click.
// An icon the shell does not take yet (at sign-in the notification area may not be there) is
// kept and added later. Windows only; every call on the event-loop thread.
#include <korvel/backend.hpp>

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::win32 {

// What the shell sends the window about an icon.
constexpr UINT kTrayMessage = WM_APP + 2;
// The window's timer that tries again to add the icons the shell did not take.
constexpr UINT_PTR kTrayRetryTimer = 0x7261;

// Shell_NotifyIconW, or a test's stand-in.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// How an icon the shell refused is tried again: every `period` for `during`, then each time
// Explorer announces a new notification area.
struct TrayRetryTiming {
  std::chrono::milliseconds period{1000};
  std::chrono::milliseconds during{std::chrono::minutes(2)};
};

struct TrayIconsOptions {
  // Where an icon that is not there yet is reported; empty: the backend's own target.
  std::string log_target;
  TrayRetryTiming retry{};
  NotifyIconCall notify;  // unset: Shell_NotifyIconW
};

class TrayIcons {
 public:
  // `window` receives the icons' messages and carries the retry timer; without one
  // (`window_error` says why) no icon is added. A chosen menu item goes to
  // `on_menu(tray id, item id)`.
  TrayIcons(HWND window, std::string window_error,
            std::function<void(const std::string& tray_id, const std::string& item_id)> on_menu,
            TrayIconsOptions options = {});
  ~TrayIcons();
  TrayIcons(const TrayIcons&) = delete;
  TrayIcons& operator=(const TrayIcons&) = delete;

  Result<Unit> create(const TraySpec& spec);
  Result<Unit> set_menu(std::string_view id, const std::optional<Menu>& menu);
  Result<Unit> set_icon(std::string_view id, const std::optional<Image>& picture);
  Result<Unit> set_tooltip(std::string_view id, const std::optional<std::string>& tooltip);

  // Explorer started anew (or for the first time after us): its notification area is empty.
  void add_again();
  // A kTrayMessage the window received.
  void on_message(WPARAM wparam, LPARAM lparam);
  // The kTrayRetryTimer went off: the icons not there yet are tried again.
  void on_retry_timer();
  // Whether the retry timer runs.
  bool retrying() const { return retries_left_ > 0; }

 private:
  struct Icon {
    UINT uid = 0;
    HICON icon = nullptr;
    std::string tooltip;
    Menu menu;
    bool left_click_menu = true;
    bool version4 = false;
    bool shown = false;  // the shell took it
  };

  NOTIFYICONDATAW data_of(const Icon& t) const;
  Result<Unit> add(Icon& t);
  // Keeps a refused icon for later; `retry` starts the timer when it does not run.
  void refused(const std::string& id, const std::string& error, bool retry);
  BOOL notify(DWORD message, NOTIFYICONDATAW& data);
  void popup_menu(const std::string& tray_id, const Menu& menu, POINT at);
  Icon* find(std::string_view id);

  HWND window_;
  std::string window_error_;
  std::function<void(const std::string&, const std::string&)> on_menu_;
  TrayIconsOptions options_;
  std::map<std::string, Icon> icons_;
  UINT next_uid_ = 0;
  bool refusal_logged_ = false;
  long long retries_left_ = 0;
};

}  // namespace korvel::win32
