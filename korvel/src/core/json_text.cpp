#include <korvel/json.hpp>

#include <cstring>
#include <optional>
#include <vector>

namespace korvel {

namespace {

// One pass over the bytes, no tree and no recursion: replies of several megabytes are checked
// in a few milliseconds. Accepts what the JSON grammar accepts, strings in well-formed UTF-8.
class Scanner {
 public:
  explicit Scanner(std::string_view text, std::vector<JsonSpan>* elements = nullptr)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(p_ + text.size()),
        elements_(elements) {}

  bool document() {
    enum class Next { Value, Key, After };
    std::vector<unsigned char> open;  // '[' or '{' of every container not yet closed
    Next next = Next::Value;
    // Where the current element of a top-level array began.
    const unsigned char* element = nullptr;
    auto in_top_array = [&] { return open.size() == 1 && open[0] == '['; };
    auto element_done = [&] {
      if (elements_ && in_top_array())
        elements_->push_back({static_cast<std::size_t>(element - begin_), static_cast<std::size_t>(p_ - element)});
    };
    for (;;) {
      skip_space();
      if (next == Next::Value) {
        if (p_ == end_) return false;
        if (in_top_array()) element = p_;
        const unsigned char c = *p_;
        if (c == '{' || c == '[') {
          ++p_;
          skip_space();
          if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
            ++p_;
            next = Next::After;
            element_done();
          } else {
            open.push_back(c);
            next = c == '{' ? Next::Key : Next::Value;
          }
          continue;
        }
        if (!scalar()) return false;
        next = Next::After;
        element_done();
      } else if (next == Next::Key) {
        if (p_ == end_ || *p_ != '"' || !string()) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        next = Next::Value;
      } else {
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          next = open.back() == '{' ? Next::Key : Next::Value;
        } else if (*p_ == (open.back() == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
          element_done();
        } else {
          return false;
        }
      }
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool scalar() {
    switch (*p_) {
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool number() {
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(unsigned& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const unsigned char c = *p_;
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      value = value * 16 + digit;
    }
    return true;
  }

  bool escape() {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': {
        unsigned unit;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        // A high surrogate must be followed by an escaped low one.
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        return hex4(unit) && unit >= 0xDC00 && unit <= 0xDFFF;
      }
      default: return false;
    }
  }

  bool continuation(unsigned char low = 0x80, unsigned char high = 0xBF) {
    if (p_ == end_ || *p_ < low || *p_ > high) return false;
    ++p_;
    return true;
  }

  // One UTF-8 sequence of two to four bytes; overlong forms, surrogates and code points past
  // U+10FFFF are refused.
  bool multibyte() {
    const unsigned char lead = *p_++;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation();
    if (lead == 0xE0) return continuation(0xA0) && continuation();
    if (lead == 0xED) return continuation(0x80, 0x9F) && continuation();
    if (lead >= 0xE1 && lead <= 0xEF) return continuation() && continuation();
    if (lead == 0xF0) return continuation(0x90) && continuation() && continuation();
    if (lead >= 0xF1 && lead <= 0xF3) return continuation() && continuation() && continuation();
    if (lead == 0xF4) return continuation(0x80, 0x8F) && continuation() && continuation();
    return false;
  }

  bool string() {
    ++p_;  // the opening quotation mark
    for (;;) {
      while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!escape()) return false;
      } else if (c < 0x20 || !multibyte()) {
        return false;
      }
    }
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::vector<JsonSpan>* elements_;
};

}  // namespace

std::optional<std::vector<JsonSpan>> json_array_elements(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') return std::nullopt;
  std::vector<JsonSpan> elements;
  try {
    if (!Scanner(text, &elements).document()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return elements;
}

bool is_json_text(std::string_view text) noexcept {
  try {
    return Scanner(text).document();
  } catch (...) {
    return false;  // out of memory for the nesting stack
  }
}

}  // namespace korvel
