// The floor of the tray figures: the least a GTK program does to show the same picture in the
// tray with a one-item menu. run.sh starts it beside plovanti-varn and compares.
//   tray-floor PICTURE.png
//   tray-floor-credential PICTURE.png
// The second (this file built with TRAY_FLOOR_CREDENTIAL_READ, and libsecret linked) also asks
// the Secret Service for the program's stored sign-in, the same search the program makes at
// start, on a thread of its own from the start of main, and waits for the answer before it makes
// the indicator: the floor of a start signed in. The first does not load libsecret at all.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#if defined(TRAY_FLOOR_CREDENTIAL_READ)
#include <libsecret/secret.h>
#endif

#include <unistd.h>

#include <cstdio>
#include <string>

#if defined(TRAY_FLOOR_CREDENTIAL_READ)
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.plovanti.Varn.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Whether an item is stored; the answer itself is not used.
gpointer read_credential(gpointer) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    std::fprintf(stderr, "tray-floor: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  GHashTable* attributes = secret_attributes_build(schema(), "service", "plovanti-varn", "account", "refresh-token",
                                                   nullptr);
  GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error) {
    std::fprintf(stderr, "tray-floor: %s\n", error->message);
    g_error_free(error);
  }
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return GINT_TO_POINTER(found ? 1 : 0);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PICTURE.png\n", argv[0]);
    return 2;
  }
#if defined(TRAY_FLOOR_CREDENTIAL_READ)
  GThread* reader = g_thread_new("credential", read_credential, nullptr);
#else
  GThread* reader = nullptr;
#endif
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
  if (reader) (void)g_thread_join(reader);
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
