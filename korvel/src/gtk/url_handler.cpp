#include "gtk/url_handler.hpp"

#include "gtk/linux_desktop.hpp"
#include "os/user_file.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <sstream>

namespace korvel::linux_desktop {


Result<std::string> desktop_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return err("a control character cannot stand in an Exec line");
    // Inside quotes these four take a backslash; "%" is the field-code escape.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  // The Exec value is also a string value, whose own escape character is the backslash.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> url_handler_entry(std::string_view name, std::string_view program,
                                      const std::vector<std::string>& schemes) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return err("the application name holds a control character");
  auto exec = desktop_exec_arg(program);
  if (!exec) return exec;
  std::string mime;
  for (const auto& s : schemes) {
    for (char c : s) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                c == '.';
      if (!ok) return err("not a URL scheme: " + s);
    }
    mime += "x-scheme-handler/" + s + ";";
  }
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << name << "\n"
      << "Exec=" << *exec << " %u\n"
      << "Terminal=false\n"
      << "NoDisplay=true\n"
      << "MimeType=" << mime << "\n";
  return out.str();
}

std::string url_handler_file_name(const std::string& identifier) { return identifier + "-url-handler.desktop"; }

namespace {

// True when GIO's default handler of the scheme is the entry `desktop_id` already.
bool is_default_handler(const std::string& scheme, const std::string& desktop_id) {
  GAppInfo* current = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!current) return false;
  const char* id = g_app_info_get_id(current);
  bool same = id && desktop_id == id;
  g_object_unref(current);
  return same;
}

}  // namespace

Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes) {
  if (schemes.empty()) return std::string();
  auto entry = url_handler_entry(name, program_path(), schemes);
  if (!entry) return entry;
  std::string data = env_or_empty("XDG_DATA_HOME");
  if (data.empty() || data.front() != '/') {
    std::string home = env_or_empty("HOME");
    if (home.empty()) return err("no home folder for the URL handler entry");
    data = home + "/.local/share";
  }
  std::string apps = data + "/applications";
  std::string desktop_id = url_handler_file_name(identifier);
  std::string path = apps + "/" + desktop_id;
  GError* error = nullptr;
  // Every start registers; an entry that is already right stays untouched (no write, no
  // file-monitor event for other programs). Anything but our own regular file there (a link,
  // a FIFO that would hold the start) is replaced.
  bool same = false;
  if (auto old = varn::platform::UserFile::open(path, varn::platform::UserFile::Access::Read)) {
    auto content = old->read_all(entry->size());
    same = content && *content == *entry;
  }
  if (!same) {
    if (g_mkdir_with_parents(apps.c_str(), 0700) != 0) return err(errno_text("cannot create " + apps));
    // Written whole or not at all.
    if (auto written = varn::platform::replace_user_file(path, *entry); !written) {
      return err("cannot write " + path + ": " + written.error());
    }
  }
  // Loaded by its desktop id: an entry opened by file name has no id, and GIO would save a copy
  // of it (and run the desktop database update) before making it a default.
  GDesktopAppInfo* info = nullptr;
  for (const auto& scheme : schemes) {
    if (is_default_handler(scheme, desktop_id)) continue;
    if (!info) info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info) return err("the desktop does not find " + desktop_id + " under " + apps);
    std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      std::string text = error->message;
      g_error_free(error);
      g_object_unref(info);
      return err("cannot make " + desktop_id + " the handler of " + scheme + ": " + text);
    }
  }
  if (info) g_object_unref(info);
  return path;
}

}  // namespace korvel::linux_desktop
