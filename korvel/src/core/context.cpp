#include <korvel/backend.hpp>
#include <korvel/context.hpp>
#include <korvel/services.hpp>

#include "base/os/app_folders.hpp"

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
  // A bare call of a dotted name with a JSON argument: script engines read that shape with
  // their JSON parser instead of compiling it (a reply of megabytes in a fraction of the time).
  // Only our own pages, which have the bridge, are sent messages.
  constexpr std::string_view kHead = "window.__KORVEL_INTERNALS__.__receive(";
  constexpr std::string_view kTail = ");";
  std::string out;
  out.reserve(kHead.size() + message_json.size() + kTail.size());
  out += kHead;
  // U+2028 and U+2029 end a line in older script parsers. Both start with the byte E2, so the
  // text between two E2 bytes is copied whole.
  std::size_t done = 0;
  for (std::size_t at = message_json.find('\xE2'); at != std::string_view::npos;
       at = message_json.find('\xE2', at + 1)) {
    const std::string_view three = message_json.substr(at, 3);
    if (three != "\xE2\x80\xA8" && three != "\xE2\x80\xA9") continue;
    out.append(message_json.substr(done, at - done));
    out += three[2] == '\xA8' ? "\\u2028" : "\\u2029";
    done = at + 3;
  }
  out.append(message_json.substr(done));
  out += kTail;
  return out;
}

Result<std::string> AppPaths::app_data_dir() const {
  auto folders = base::os::make_known_folders();
  auto dir = base::os::app_data_dir(*folders, identifier);
  if (!dir) return err(kUnknownPath);
  auto text = dir->u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string> AppPaths::app_log_dir() const {
  auto folders = base::os::make_known_folders();
  auto dir = base::os::app_log_dir(*folders, identifier);
  if (!dir) return err(kUnknownPath);
  auto text = dir->u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace korvel
