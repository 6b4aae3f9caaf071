/*
 * Converts between ordered name/value pairs and application/x-www-form-urlencoded text. Encoding
 * escapes each name and value with form_urlencode_component and joins them. Decoding splits the
 * text and turns '+' into a space before percent_decode runs, so an escaped "%2B" still yields a
 * literal plus. The decoded bytes then pass through utf8_lossy.
 */
#include "base/text/form.hpp"

#include "base/text/url.hpp"
#include "base/text/utf.hpp"

namespace base::text {

std::string form_urlencode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low nibble: byte 0xE9 becomes "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The separator goes only between pairs, so an empty list gives an empty string.
    if (!out.empty()) out += '&';
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

FormPairs form_urldecode(std::string_view s) {
  FormPairs pairs;
  while (!s.empty()) {
    const std::size_t amp = s.find('&');
    std::string_view piece = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view{} : s.substr(amp + 1);
    // "a&&b" gives two pairs, with no empty pair between them.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    // A piece without '=' becomes a name with an empty value: "flag" gives ("flag", "").
    std::string value(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    // The order matters: "a+b%2B" becomes "a b+", not "a b ".
    for (auto* part : {&name, &value}) {
      for (char& c : *part)
        if (c == '+') c = ' ';
      *part = utf8_lossy(percent_decode(*part));
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace base::text
