#include <korvel/backend.hpp>
#include <korvel/context.hpp>
#include <korvel/services.hpp>

#include "base/os/app_folders.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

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

namespace {

// A bare call of a dotted name with a JSON argument: script engines read that shape with their
// JSON parser instead of compiling it (a reply of megabytes in a fraction of the time). Only our
// own pages, which have the bridge, are sent messages.
constexpr std::string_view kDeliveryHead = "window.__KORVEL_INTERNALS__.__receive(";
constexpr std::string_view kDeliveryTail = ");";

// Appends JSON text with U+2028 and U+2029 escaped: they end a line in older script parsers.
// Both start with the byte E2, so the text between two E2 bytes is copied whole.
void append_script_json(std::string& out, std::string_view json) {
  std::size_t done = 0;
  for (std::size_t at = json.find('\xE2'); at != std::string_view::npos; at = json.find('\xE2', at + 1)) {
    const std::string_view three = json.substr(at, 3);
    if (three != "\xE2\x80\xA8" && three != "\xE2\x80\xA9") continue;
    out.append(json.substr(done, at - done));
    out += three[2] == '\xA8' ? "\\u2028" : "\\u2029";
    done = at + 3;
  }
  out.append(json.substr(done));
}

}  // namespace

std::string page_delivery_script(std::string_view message_json) {
  std::string out;
  out.reserve(kDeliveryHead.size() + message_json.size() + kDeliveryTail.size());
  out += kDeliveryHead;
  append_script_json(out, message_json);
  out += kDeliveryTail;
  return out;
}

namespace {

// Where the list value of a successful reply starts, as the framework writes replies:
// {"kind":"reply","id":N,"ok":true[,"key":K],"value":[...]}. Only that envelope is cut; any
// other message (an error, an event, an answer of changes) goes whole.
struct ListReply {
  std::string_view id;
  std::size_t value = 0;  // offset of the value's '['
};

std::optional<ListReply> list_reply_head(std::string_view m) {
  constexpr std::string_view kStart = R"({"kind":"reply","id":)";
  constexpr std::string_view kOk = R"(,"ok":true)";
  constexpr std::string_view kKey = R"(,"key":)";
  constexpr std::string_view kValue = R"(,"value":[)";
  auto digits = [&](std::size_t at) {
    std::size_t end = at;
    while (end < m.size() && m[end] >= '0' && m[end] <= '9') ++end;
    return end;
  };
  if (!m.starts_with(kStart) || !m.ends_with("]}")) return std::nullopt;
  ListReply out;
  std::size_t at = digits(kStart.size());
  if (at == kStart.size()) return std::nullopt;
  out.id = m.substr(kStart.size(), at - kStart.size());
  if (m.substr(at, kOk.size()) != kOk) return std::nullopt;
  at += kOk.size();
  if (m.substr(at, kKey.size()) == kKey) {
    const std::size_t end = digits(at + kKey.size());
    if (end == at + kKey.size()) return std::nullopt;
    at = end;
  }
  if (m.substr(at, kValue.size()) != kValue) return std::nullopt;
  out.value = at + kValue.size() - 1;
  return out;
}

// The first top-level comma of the value at or after `want`, scanning from `from` (inside the
// array, outside any text); npos when the array closes first.
std::size_t next_cut(std::string_view m, std::size_t from, std::size_t want) {
  const std::size_t close = m.size() - 2;
  std::size_t depth = 1;
  for (std::size_t i = from; i < close; ++i) {
    const char c = m[i];
    if (c == '"') {
      // A quote ends the text unless an odd number of backslashes stands before it.
      for (;;) {
        const std::size_t q = m.find('"', i + 1);
        if (q == std::string_view::npos || q >= close) return std::string_view::npos;
        std::size_t slashes = 0;
        while (m[q - 1 - slashes] == '\\') ++slashes;
        i = q;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return std::string_view::npos;
    } else if (c == ',' && depth == 1 && i >= want) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void page_delivery_scripts(std::string_view message_json, const std::function<void(const std::string&)>& deliver,
                           std::size_t piece_bytes) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  const auto head = message_json.size() > piece_bytes ? list_reply_head(message_json) : std::nullopt;
  if (!head) return deliver(page_delivery_script(message_json));
  // Each piece goes out as soon as it is cut, so the page reads one while the next is made, and
  // all are written into one buffer: fresh ones of this size would each be new pages to fault in.
  const std::string part_head = R"({"kind":"part","id":)" + std::string(head->id) + R"(,"value":[)";
  std::size_t from = head->value + 1;
  std::size_t parts = 0;
  std::string script;
  script.reserve(2 * piece_bytes);
  for (std::size_t cut; (cut = next_cut(message_json, from, from + piece_bytes)) != std::string_view::npos;) {
    script.assign(kDeliveryHead);
    script += part_head;
    append_script_json(script, message_json.substr(from, cut - from));
    script += "]}";
    script += kDeliveryTail;
    deliver(script);
    ++parts;
    from = cut + 1;
  }
  if (parts == 0) return deliver(page_delivery_script(message_json));
  // The reply itself: its own head, how many parts came before it, and the last elements.
  constexpr std::size_t kValueKey = std::string_view(R"(,"value":)").size();
  script.assign(kDeliveryHead);
  script.append(message_json.substr(0, head->value - kValueKey));
  script += R"(,"parts":)" + std::to_string(parts) + R"(,"value":[)";
  append_script_json(script, message_json.substr(from));
  script += kDeliveryTail;
  deliver(script);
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
