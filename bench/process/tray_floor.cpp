// The floor of the tray figures: the least a GTK program does to show the same picture in the
// tray with a one-item menu. run.sh starts it beside plovanti-varn and compares.
//   tray-floor PICTURE.png
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray-floor PICTURE.png\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GError* error = nullptr;
  // Decoded and written again, as the program hands the indicator a file of its own.
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!picture) {
    std::fprintf(stderr, "tray-floor: %s\n", error->message);
    return 1;
  }
  std::string file = std::string(g_get_user_runtime_dir()) + "/tray-floor-" + std::to_string(getpid()) + ".png";
  if (!gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr)) {
    std::fprintf(stderr, "tray-floor: %s\n", error->message);
    return 1;
  }
  g_object_unref(picture);
  AppIndicator* indicator = app_indicator_new("tray_floor", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "tray floor");
  app_indicator_set_icon_full(indicator, file.c_str(), "tray floor");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Open"));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  return 0;
}
