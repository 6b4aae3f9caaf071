#pragma once
// The GTK backend's tray icons: one AppIndicator each, its pictures written as PNG files into a
// private folder of the runtime folder (the tray host reads them by path), and its GTK menu.
// Every call on the event-loop thread.
#include <korvel/backend.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::gtk {

// The name the desktop knows a tray icon by (its StatusNotifierItem id): the application's id
// and the tray's, with every character but letters and digits as "_".
std::string tray_item_id(std::string_view app_id, std::string_view tray_id);

class TrayIcons {
 public:
  // A chosen menu item goes to `on_menu(tray id, item id)`; `on_menu_opened` runs when the tray
  // host announces that it opens a menu (before anything in it can be chosen).
  explicit TrayIcons(std::function<void(const std::string& tray_id, const std::string& item_id)> on_menu,
                     std::function<void()> on_menu_opened = {});
  // Takes the indicators away and removes the pictures' folder.
  ~TrayIcons();
  TrayIcons(const TrayIcons&) = delete;
  TrayIcons& operator=(const TrayIcons&) = delete;

  Result<Unit> create(const TraySpec& spec);
  Result<Unit> set_menu(std::string_view id, const std::optional<Menu>& menu);
  Result<Unit> set_icon(std::string_view id, const std::optional<Image>& icon);
  Result<Unit> set_tooltip(std::string_view id, const std::optional<std::string>& tooltip);

 private:
  struct Icon;
  struct MenuItemRef;

  Result<std::string> folder();
  Result<Unit> apply_icon(Icon& t, const Image& icon);
  void apply_tooltip(Icon& t, const std::string& tooltip);
  void apply_menu(Icon& t, const Menu& menu);
  void watch_opening(Icon& t);
  void drop(const std::string& id);
  Icon* find(std::string_view id);

  std::function<void(const std::string&, const std::string&)> on_menu_;
  std::function<void()> on_menu_opened_;
  std::map<std::string, std::unique_ptr<Icon>> icons_;
  std::string folder_;
  unsigned icon_serial_ = 0;
};

}  // namespace korvel::gtk
