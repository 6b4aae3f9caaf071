#include <korvel/backend.hpp>
#include <korvel/context.hpp>
#include <korvel/services.hpp>

#include <cstdlib>

namespace korvel {

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + std::string(pre);
  if (!build.empty()) out += "+" + std::string(build);
  return out;
}

std::vector<std::string> AppContext::deep_link_schemes() const {
  std::vector<std::string> out;
  const Json& p = config.plugins;
  if (!p.is_object() || !p.contains("deep-link")) return out;
  const Json& d = p["deep-link"];
  if (!d.is_object() || !d.contains("desktop") || !d["desktop"].is_object()) return out;
  const Json& desktop = d["desktop"];
  if (!desktop.contains("schemes") || !desktop["schemes"].is_array()) return out;
  for (const auto& s : desktop["schemes"])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

std::string page_delivery_script(std::string_view message_json) {
  std::string safe;
  safe.reserve(message_json.size());
  for (std::size_t i = 0; i < message_json.size(); ++i) {
    // U+2028 and U+2029 end a line in older script parsers.
    if (message_json.substr(i, 3) == "\xE2\x80\xA8") {
      safe += "\\u2028";
      i += 2;
    } else if (message_json.substr(i, 3) == "\xE2\x80\xA9") {
      safe += "\\u2029";
      i += 2;
    } else {
      safe.push_back(message_json[i]);
    }
  }
  return "window.__KORVEL_INTERNALS__ && window.__KORVEL_INTERNALS__.__receive(" + safe + ");";
}

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

// Windows: the known folders through their environment variables. Linux: the XDG data folder
// stands for both the local and the roaming folder.
Result<std::string> AppPaths::app_data_dir() const {
#ifdef _WIN32
  auto base = env("APPDATA");
  if (!base) return err(kUnknownPath);
  return *base + "\\" + identifier;
#else
  auto base = env("XDG_DATA_HOME");
  if (!base || base->front() != '/') {
    auto home = env("HOME");
    if (!home) return err(kUnknownPath);
    base = *home + "/.local/share";
  }
  return *base + "/" + identifier;
#endif
}

Result<std::string> AppPaths::app_log_dir() const {
#ifdef _WIN32
  auto base = env("LOCALAPPDATA");
  if (!base) return err(kUnknownPath);
  return *base + "\\" + identifier + "\\logs";
#else
  auto data = app_data_dir();
  if (!data) return data;
  return *data + "/logs";
#endif
}

}  // namespace korvel
