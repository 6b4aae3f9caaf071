#include "base/text/log_escape.hpp"

#include "base/text/utf.hpp"

#include <cstdio>

namespace base::text {
namespace {

// Marks, embeddings, overrides and isolates: a viewer would reorder the rest of the line
// around them, so a text could make the line read differently from what was written.
bool is_bidi_control(std::int32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string escape_for_log(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  char buf[16];
  while (pos < s.size()) {
    const std::size_t start = pos;
    const std::int32_t cp = decode_utf8(s, pos);
    if (cp < 0) {
      for (std::size_t i = start; i < pos; ++i) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
        out += buf;
      }
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || is_bidi_control(cp)) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace base::text
