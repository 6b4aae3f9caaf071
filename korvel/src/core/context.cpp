#include <korvel/backend.hpp>
#include <korvel/context.hpp>
#include <korvel/services.hpp>

#include "platform/app_folders.hpp"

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

Result<std::string> AppPaths::app_data_dir() const {
  auto folders = varn::platform::make_known_folders();
  auto dir = varn::platform::app_data_dir(*folders, identifier);
  if (!dir) return err(kUnknownPath);
  auto text = dir->u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string> AppPaths::app_log_dir() const {
  auto folders = varn::platform::make_known_folders();
  auto dir = varn::platform::app_log_dir(*folders, identifier);
  if (!dir) return err(kUnknownPath);
  auto text = dir->u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace korvel
