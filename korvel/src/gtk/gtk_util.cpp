#include "gtk/gtk_util.hpp"

namespace korvel::gtk {

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GdkPixbuf* pixbuf_from(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  GBytes* bytes = g_bytes_new(rgba, std::size_t{width} * height * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace korvel::gtk
