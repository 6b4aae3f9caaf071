#include "gtk/url_handler.hpp"

#include "base/os/platform/os_error_linux.hpp"
#include "base/os/user_file.hpp"
#include "core/url_handler_plan.hpp"
#include "gtk/linux_desktop.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <optional>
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

std::string default_handler_id(const std::string& scheme) {
  GAppInfo* current = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!current) return {};
  const char* id = g_app_info_get_id(current);
  std::string out = id ? id : "";
  g_object_unref(current);
  return out;
}

// The XDG data folders in the order a desktop id is looked up: the user's, then the system's.
std::vector<std::string> data_dirs(const std::string& user_data) {
  std::vector<std::string> out{user_data};
  std::string system = env_or_empty("XDG_DATA_DIRS");
  if (system.empty()) system = "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  while (start <= system.size()) {
    auto end = system.find(':', start);
    if (end == std::string::npos) end = system.size();
    if (end > start && system[start] == '/') out.push_back(system.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The MIME types of the entry a desktop id names (the first found, as the desktop finds it);
// none when there is no such entry or it is hidden.
std::vector<std::string> entry_types(const std::vector<std::string>& dirs, const std::string& desktop_id) {
  for (const auto& dir : dirs) {
    const std::string path = dir + "/applications/" + desktop_id;
    GKeyFile* kf = g_key_file_new();
    std::vector<std::string> out;
    bool found = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr);
    if (found && !g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) {
      gchar** types = g_key_file_get_string_list(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                                 nullptr, nullptr);
      for (gchar** t = types; t && *t; ++t) out.emplace_back(*t);
      g_strfreev(types);
    }
    g_key_file_free(kf);
    if (found) return out;
  }
  return {};
}

// The program file the per-user entry's Exec line names.
std::optional<std::string> exec_program(const std::string& content) {
  std::optional<std::string> out;
  GKeyFile* kf = g_key_file_new();
  if (g_key_file_load_from_data(kf, content.data(), content.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc > 0) {
      // The field-code escape "%%" of the Exec value.
      std::string program;
      for (const char* c = argv[0]; *c; ++c) {
        if (c[0] == '%' && c[1] == '%') ++c;
        program += *c;
      }
      out = program;
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(kf);
  return out;
}

}  // namespace

Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes) {
  if (schemes.empty()) return std::string();
  const std::string self = program_path();
  auto entry = url_handler_entry(name, self, schemes);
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

  detail::UrlHandlerFacts facts;
  facts.installed_id = identifier + ".desktop";
  facts.own_id = desktop_id;
  // Anything but our own regular file there (a link, a FIFO that would hold the start) counts as
  // no entry and is replaced.
  if (auto old = base::os::UserFile::open(path, base::os::UserFile::Access::Read)) {
    facts.own_present = true;
    if (auto content = old->read_all(entry->size() + 4096)) {
      facts.own_up_to_date = *content == *entry;
      facts.own_program = exec_program(*content);
      if (facts.own_program) {
        facts.own_program_exists = ::access(facts.own_program->c_str(), X_OK) == 0;
        facts.own_names_this_program = *facts.own_program == self;
      }
    }
  }
  // Read from the files, not through GIO: GIO indexes the applications folders once per process,
  // so it is asked only after the per-user entry is in place.
  const auto installed_types = entry_types(data_dirs(data), facts.installed_id);
  for (const auto& scheme : schemes) {
    bool handles = false;
    for (const auto& t : installed_types) handles = handles || t == "x-scheme-handler/" + scheme;
    facts.schemes.push_back({scheme, handles, {}});
  }
  const auto files = detail::plan_url_handler(facts);
  // Every start looks; an entry that is already right stays untouched (no write, no file-monitor
  // event for other programs).
  if (files.write_own) {
    if (g_mkdir_with_parents(apps.c_str(), 0700) != 0)
      return err("cannot create " + apps + ": " + base::os::errno_message(errno));
    // Written whole or not at all.
    if (auto written = base::os::replace_user_file(path, *entry); !written) {
      return err("cannot write " + path + ": " + written.error());
    }
  }
  if (files.remove_own && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return err("cannot remove " + path + ": " + base::os::errno_message(errno));
  }
  for (auto& s : facts.schemes) s.default_id = default_handler_id(s.scheme);
  const auto plan = detail::plan_url_handler(facts);
  // Loaded by its desktop id: an entry opened by file name has no id, and GIO would save a copy
  // of it (and run the desktop database update) before making it a default.
  for (const auto& [scheme, which] : plan.defaults) {
    const std::string& id = which == detail::MakeDefault::Own ? desktop_id : facts.installed_id;
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    if (!info) return err("the desktop does not find " + id);
    GError* error = nullptr;
    std::string type = "x-scheme-handler/" + scheme;
    const bool made = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    if (!made) {
      std::string text = error->message;
      g_error_free(error);
      return err("cannot make " + id + " the handler of " + scheme + ": " + text);
    }
  }
  return detail::own_entry_needed(facts) ? path : std::string();
}

}  // namespace korvel::linux_desktop
