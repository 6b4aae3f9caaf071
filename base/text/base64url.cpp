/*
 * Encodes bytes as unpadded base64url and decodes such text strictly into a Result. Encoding takes
 * the input three bytes at a time, each group giving four characters from kAlphabet, and a tail of
 * one or two bytes gives two or three characters. Decoding maps each character back through
 * kTable, a 256-entry reverse lookup built at compile time. It shifts six bits at a time into an
 * accumulator and emits a byte whenever eight bits are waiting.
 */
#include "base/text/base64url.hpp"

#include <array>

namespace base::text {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  // Every byte outside the alphabet keeps -1, so the decoder rejects '=', '+', '/' and all others
  // with a single lookup.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // The output length is ceil(4n/3): 5 bytes give (20 + 2) / 3 = 7 characters.
  out.reserve((in.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t v = in[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> base64url_decode(std::string_view text) {
  // One leftover character carries only 6 bits, too few for a byte; two or three leftover
  // characters carry 12 or 18 bits, which is one or two bytes.
  if (text.size() % 4 == 1) return err("invalid base64url: bad length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t v = kTable[static_cast<unsigned char>(c)];
    if (v < 0)
      return err(c == '=' ? "invalid base64url: padding is not allowed"
                          : "invalid base64url: character outside the alphabet");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The byte is the top eight of the bits still pending; older bits above it are masked off.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return err("invalid base64url: non-zero trailing bits");
  return out;
}

}  // namespace base::text
