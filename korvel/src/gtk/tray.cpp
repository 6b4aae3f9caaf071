#include "gtk/tray.hpp"

#include "gtk/gtk_util.hpp"
#include "gtk/linux_desktop.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

namespace korvel::gtk {

std::string tray_item_id(std::string_view app_id, std::string_view tray_id) {
  // The item's object path is made of it, and a path element holds only these.
  std::string out;
  auto add = [&out](std::string_view part) {
    for (char c : part) out += g_ascii_isalnum(c) ? c : '_';
  };
  add(app_id.empty() ? std::string_view("korvel") : app_id);
  out += '_';
  add(tray_id);
  return out;
}

namespace {

// Each menu carries a reference of ours beside the indicator's: the indicator drops its own (and
// with it the menu) when the next menu is set, so ours keeps the widget alive until we are done.
void release_menu(GtkWidget*& menu) {
  if (!menu) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  menu = nullptr;
}

}  // namespace

struct TrayIcons::Icon {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* previous_menu = nullptr;
  std::string icon_name;
  std::string previous_icon_file;
  std::string icon_file;
  std::string tooltip;
};

struct TrayIcons::MenuItemRef {
  TrayIcons* trays;
  std::string tray_id;
  std::string item_id;
};

TrayIcons::TrayIcons(std::function<void(const std::string&, const std::string&)> on_menu,
                     std::function<void()> on_menu_opened)
    : on_menu_(std::move(on_menu)), on_menu_opened_(std::move(on_menu_opened)) {}

TrayIcons::~TrayIcons() {
  for (auto& [id, t] : icons_) {
    g_object_unref(t->indicator);
    release_menu(t->previous_menu);
    release_menu(t->menu);
  }
  if (!folder_.empty()) linux_desktop::remove_flat_dir(folder_);
}

Result<Unit> TrayIcons::create(const TraySpec& spec) {
  if (icons_.count(spec.id)) return err("a tray icon with id " + spec.id + " exists already");
  auto dir = folder();
  if (!dir) return err(dir.error());
  auto rec = std::make_unique<Icon>();
  rec->id = spec.id;
  auto indicator_id = tray_item_id(spec.app_id, spec.id);
  rec->indicator = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  Icon* t = rec.get();
  icons_.emplace(spec.id, std::move(rec));
  if (spec.tooltip) apply_tooltip(*t, *spec.tooltip);
  if (spec.icon) {
    auto r = apply_icon(*t, *spec.icon);
    if (!r) {
      drop(spec.id);
      return r;
    }
  }
  apply_menu(*t, spec.menu ? *spec.menu : Menu{});
  app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return Unit{};
}

Result<Unit> TrayIcons::set_menu(std::string_view id, const std::optional<Menu>& menu) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  apply_menu(*t, menu ? *menu : Menu{});
  return Unit{};
}

Result<Unit> TrayIcons::set_icon(std::string_view id, const std::optional<Image>& icon) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  if (!icon) {
    app_indicator_set_icon_full(t->indicator, "", t->tooltip.c_str());
    return Unit{};
  }
  return apply_icon(*t, *icon);
}

Result<Unit> TrayIcons::set_tooltip(std::string_view id, const std::optional<std::string>& tooltip) {
  auto* t = find(id);
  if (!t) return err("no tray icon with id " + std::string(id));
  apply_tooltip(*t, tooltip.value_or(""));
  return Unit{};
}

Result<std::string> TrayIcons::folder() {
  if (!folder_.empty()) return folder_;
  auto runtime = linux_desktop::runtime_dir();
  if (!runtime) return err(runtime.error());
  auto dir = linux_desktop::make_private_subdir(*runtime, "korvel-tray");
  if (!dir) return err(dir.error());
  folder_ = *dir;
  return folder_;
}

Result<Unit> TrayIcons::apply_icon(Icon& t, const Image& icon) {
  if (!icon.valid()) return err("the tray picture has no pixels");
  auto dir = folder();
  if (!dir) return err(dir.error());
  // A new name per picture: the tray host caches pictures by name.
  std::string file = *dir + "/icon-" + std::to_string(++icon_serial_) + ".png";
  GdkPixbuf* pb = pixbuf_from(icon.rgba.data(), icon.width, icon.height);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
  g_object_unref(pb);
  if (!saved) return err("cannot write the tray picture: " + take_error(error));
  // Named by its full path: the indicator's theme-path lookup misreads the search path when it
  // falls back to a status icon.
  app_indicator_set_icon_full(t.indicator, file.c_str(), t.tooltip.c_str());
  // The host may still read the last one; the one before it is done with.
  if (!t.previous_icon_file.empty()) (void)::unlink(t.previous_icon_file.c_str());
  t.previous_icon_file = t.icon_file;
  t.icon_file = file;
  t.icon_name = file;
  return Unit{};
}

void TrayIcons::apply_tooltip(Icon& t, const std::string& tooltip) {
  t.tooltip = tooltip;
  app_indicator_set_title(t.indicator, tooltip.c_str());
  if (!t.icon_name.empty()) app_indicator_set_icon_full(t.indicator, t.icon_name.c_str(), tooltip.c_str());
}

void TrayIcons::apply_menu(Icon& t, const Menu& menu) {
  GtkWidget* m = gtk_menu_new();
  g_object_ref_sink(m);
  for (const auto& entry : menu.items) {
    GtkWidget* item;
    if (const auto* mi = std::get_if<MenuItem>(&entry)) {
      item = gtk_menu_item_new_with_label(mi->text.c_str());
      gtk_widget_set_sensitive(item, mi->enabled);
      auto* ref = new MenuItemRef{this, t.id, mi->id};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* r = static_cast<MenuItemRef*>(data);
            if (r->trays->on_menu_) r->trays->on_menu_(r->tray_id, r->item_id);
          }),
          ref, [](gpointer p, GClosure*) { delete static_cast<MenuItemRef*>(p); }, GConnectFlags{});
    } else {
      item = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
  }
  gtk_widget_show_all(m);
  app_indicator_set_menu(t.indicator, GTK_MENU(m));
  watch_opening(t);
  // The indicator's menu export may still be busy with the last menu; the one before it is done.
  release_menu(t.previous_menu);
  t.previous_menu = t.menu;
  t.menu = m;
}

// The menu is exported through a menu server whose root item hears a panel open it: the
// AboutToShow call of the root, or its "opened" event (panels send one or both). Each menu
// given to the indicator has a root of its own, which takes its handlers with it when replaced.
void TrayIcons::watch_opening(Icon& t) {
  if (!on_menu_opened_) return;
  GObject* server = nullptr;
  g_object_get(t.indicator, "dbus-menu-server", &server, nullptr);
  if (!server) return;
  GObject* root = nullptr;
  g_object_get(server, "root-node", &root, nullptr);
  g_object_unref(server);
  if (!root) return;
  g_signal_connect(root, "about-to-show", G_CALLBACK(+[](GObject*, gpointer self) -> gboolean {
                     static_cast<TrayIcons*>(self)->on_menu_opened_();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(root, "event::opened",
                   G_CALLBACK(+[](GObject*, gchar*, GVariant*, guint, gpointer self) -> gboolean {
                     static_cast<TrayIcons*>(self)->on_menu_opened_();
                     return FALSE;
                   }),
                   this);
  g_object_unref(root);
}

void TrayIcons::drop(const std::string& id) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return;
  g_object_unref(it->second->indicator);
  release_menu(it->second->previous_menu);
  release_menu(it->second->menu);
  icons_.erase(it);
}

TrayIcons::Icon* TrayIcons::find(std::string_view id) {
  auto it = icons_.find(std::string(id));
  return it == icons_.end() ? nullptr : it->second.get();
}

}  // namespace korvel::gtk
