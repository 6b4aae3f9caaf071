#pragma once
// The backend's notification-area icons, each with its menu, on the backend's hidden window:
// added, changed, added again when Explorer starts anew, and the menu popped up on a click.
// Windows only; every call on the event-loop thread.
#include <korvel/backend.hpp>

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::win32 {

// What the shell sends the window about an icon.
constexpr UINT kTrayMessage = WM_APP + 2;

class TrayIcons {
 public:
  // `window` receives the icons' messages; without one (`window_error` says why) no icon is
  // added. A chosen menu item goes to `on_menu(tray id, item id)`.
  TrayIcons(HWND window, std::string window_error,
            std::function<void(const std::string& tray_id, const std::string& item_id)> on_menu);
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

 private:
  struct Icon {
    UINT uid = 0;
    HICON icon = nullptr;
    std::string tooltip;
    Menu menu;
    bool left_click_menu = true;
    bool version4 = false;
  };

  NOTIFYICONDATAW data_of(const Icon& t) const;
  Result<Unit> add(Icon& t);
  void popup_menu(const std::string& tray_id, const Menu& menu, POINT at);
  Icon* find(std::string_view id);

  HWND window_;
  std::string window_error_;
  std::function<void(const std::string&, const std::string&)> on_menu_;
  std::map<std::string, Icon> icons_;
  UINT next_uid_ = 0;
};

}  // namespace korvel::win32
