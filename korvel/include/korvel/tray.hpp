#pragma once
// The tray icon and its menu. Setters reach the event-loop thread like window operations.
#include <korvel/image.hpp>
#include <korvel/result.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

class AppHandle;
namespace detail {
class Runtime;
}

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
struct Separator {
  friend bool operator==(const Separator&, const Separator&) = default;
};
using MenuEntry = std::variant<MenuItem, Separator>;

struct Menu {
  std::vector<MenuEntry> items;
  Menu& item(std::string id, std::string text, bool enabled = true) {
    items.emplace_back(MenuItem{std::move(id), std::move(text), enabled, std::nullopt});
    return *this;
  }
  Menu& separator() {
    items.emplace_back(Separator{});
    return *this;
  }
  friend bool operator==(const Menu&, const Menu&) = default;
};

using MenuHandler = std::function<void(const AppHandle&, const std::string& item_id)>;

struct TraySpec {
  std::string id;
  // The application's identifier, filled in by the builder: with the id it names the icon to
  // the desktop, the same at every start, so a panel keeps what the user set for it.
  std::string app_id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
};

class TrayIcon {
 public:
  TrayIcon(std::shared_ptr<detail::Runtime> rt, std::string id) : rt_(std::move(rt)), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  Result<Unit> set_menu(std::optional<Menu> menu) const;
  Result<Unit> set_icon(std::optional<Image> icon) const;
  Result<Unit> set_tooltip(std::optional<std::string> tooltip) const;

 private:
  std::shared_ptr<detail::Runtime> rt_;
  std::string id_;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) { spec_.id = std::move(id); }
  TrayIconBuilder& icon(Image picture) {
    spec_.icon = std::move(picture);
    return *this;
  }
  TrayIconBuilder& tooltip(std::string text) {
    spec_.tooltip = std::move(text);
    return *this;
  }
  TrayIconBuilder& menu(Menu m) {
    spec_.menu = std::move(m);
    return *this;
  }
  TrayIconBuilder& show_menu_on_left_click(bool on) {
    spec_.show_menu_on_left_click = on;
    return *this;
  }
  TrayIconBuilder& on_menu_event(MenuHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Builds on the event-loop thread (waiting for it when called elsewhere); ids are unique.
  Result<TrayIcon> build(const AppHandle& app);

 private:
  TraySpec spec_;
  MenuHandler handler_;
};

}  // namespace korvel
