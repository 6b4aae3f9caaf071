#include "win32/handover.hpp"

#include <cstring>
#include <string_view>

namespace korvel::win32 {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'V', 'H', '1'};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Well-formed UTF-8 without NUL: shortest forms only, no surrogates, nothing above U+10FFFF.
bool clean_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
      n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, cp = c & 0x07;
    else
      return false;
    if (s.size() - i - 1 < n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool u32(std::uint32_t& v) {
    if (b_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{b_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return true;
  }
  bool text(std::string& s) {
    std::uint32_t n = 0;
    if (!u32(n) || b_.size() - pos_ < n) return false;
    s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return clean_utf8(s);
  }
  bool done() const { return pos_ == b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_handover(const Handover& h) {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  put_u32(out, static_cast<std::uint32_t>(h.args.size()));
  for (const auto& a : h.args) put_text(out, a);
  put_text(out, h.cwd);
  return out;
}

Result<Handover> decode_handover(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxHandoverBytes) return err("the hand-over is too large");
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return err("the hand-over has no valid header");
  Reader r(bytes.subspan(sizeof kMagic));
  std::uint32_t count = 0;
  if (!r.u32(count) || count == 0 || count > kMaxHandoverArgs) return err("the hand-over has a bad argument count");
  Handover h;
  h.args.resize(count);
  for (auto& a : h.args)
    if (!r.text(a)) return err("the hand-over has a malformed argument");
  if (!r.text(h.cwd)) return err("the hand-over has a malformed working folder");
  if (!r.done()) return err("the hand-over has bytes after its end");
  return h;
}

}  // namespace korvel::win32
