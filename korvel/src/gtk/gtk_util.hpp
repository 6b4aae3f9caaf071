#pragma once
// Small GLib and GDK helpers the GTK backend's rooms share.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdint>
#include <string>

namespace korvel::gtk {

// The error's message, "unknown error" without one; frees the error.
std::string take_error(GError* error);

// A pixbuf over a copy of straight RGBA pixels; the caller unrefs it.
GdkPixbuf* pixbuf_from(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

}  // namespace korvel::gtk
