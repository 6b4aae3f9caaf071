#include <korvel/assets.hpp>

#include "base/logging/log.hpp"
#include "base/text/log_escape.hpp"
#include "base/text/url.hpp"
#include "base/text/utf.hpp"

#include <algorithm>
#include <array>

#ifdef KORVEL_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace korvel {

namespace {
constexpr const char* kTarget = "korvel::assets";
}

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->stored);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
#ifdef KORVEL_HAVE_BROTLI
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  // Sized to the stored length first, grown as needed.
  std::string out(std::max<std::size_t>(stored.size(), 64), '\0');
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  BrotliDecoderResult r;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    r = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated, corrupt, or followed by stray bytes: the partial output is discarded.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
#else
  (void)stored;
  return std::nullopt;
#endif
}

std::string AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_upper(s[i]) != prefix[i]) return false;
  return true;
}

bool starts_with_bytes(std::string_view s, std::string_view sig) { return s.substr(0, sig.size()) == sig; }

// Content sniffing over the first bytes; "" when nothing was recognised.
std::string sniff(std::string_view b) {
  using namespace std::string_view_literals;
  std::size_t ws = 0;
  while (ws < b.size() && (b[ws] == ' ' || b[ws] == '\t' || b[ws] == '\n' || b[ws] == '\f' || b[ws] == '\r')) ++ws;
  std::string_view t = b.substr(ws);
  static constexpr std::array<std::string_view, 17> html_tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : html_tags) {
    if (starts_with_nocase(t, tag) && t.size() > tag.size() && (t[tag.size()] == '>' || t[tag.size()] == ' '))
      return "text/html";
  }
  struct Signature {
    std::string_view bytes;
    const char* type;
  };
  static constexpr std::array<Signature, 15> signatures = {{
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"BM"sv, "image/bmp"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"PK\x03\x04"sv, "application/zip"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"OTTO"sv, "application/font-sfnt"},
      {"\x00\x01\x00\x00"sv, "application/font-sfnt"},
      {"wOFF"sv, "application/font-woff"},
      {"wOF2"sv, "application/font-woff"},
      {"Rar!\x1A\x07"sv, "application/x-rar-compressed"},
  }};
  for (const auto& s : signatures)
    if (starts_with_bytes(b, s.bytes)) return s.type;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // Binary bytes without a known signature.
  for (unsigned char c : b.substr(0, 1445)) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain";
}

std::string by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext;
    const char* type;
  };
  static constexpr std::array<Row, 17> rows = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"", "text/html"},
  }};
  for (const auto& r : rows)
    if (!r.ext.empty() && r.ext == ext) return r.type;
  return "text/html";
}

std::optional<std::string> lookup(const AssetTable& table, std::string_view path) { return table.get(asset_key(path)); }

}  // namespace

std::string asset_request_path(std::string_view url, std::string_view origin) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = base::text::utf8_lossy(base::text::percent_decode(path));
  if (p.empty()) return "index.html";
  if (p.front() == '/') p.erase(0, 1);
  return p;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty() && seg != ".") {
      key.push_back('/');
      key.append(seg);
    }
    i = j + 1;
  }
  return key.empty() ? "/" : key;
}

std::string asset_mime_type(std::string_view bytes, std::string_view path) {
  if (path.ends_with(".svg")) return by_extension(path);
  std::string sniffed = sniff(bytes);
  if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  return by_extension(path);
}

AssetResponse serve_asset(const AssetTable& table, std::string_view url, std::string_view origin) {
  std::string p = asset_request_path(url, origin);
  std::string answered_key = asset_key(p);
  auto bytes = lookup(table, p);
  // Log lines carry P with its control characters escaped: it comes from the page's address.
  auto logged = [&] { return base::text::escape_for_log(p); };
  if (!bytes) {
    base::log::debug(kTarget, "Asset `{}` not found; fallback to {}.html", logged(), logged());
    answered_key = asset_key(p + ".html");
    bytes = table.get(answered_key);
  }
  if (!bytes) {
    base::log::debug(kTarget, "Asset `{}` not found; fallback to {}/index.html", logged(), logged());
    answered_key = asset_key(p + "/index.html");
    bytes = table.get(answered_key);
  }
  if (!bytes) {
    base::log::debug(kTarget, "Asset `{}` not found; fallback to index.html", logged());
    answered_key = "/index.html";
    bytes = table.get(answered_key);
  }
  AssetResponse response;
  if (!bytes) {
    base::log::error(kTarget, "asset not found: {}", logged());
    response.status = 500;
    response.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", "text/plain"}};
    response.body = "asset not found: " + p;
    return response;
  }
  if (answered_key.ends_with(".html")) *bytes = base::text::utf8_lossy(*bytes);
  response.status = 200;
  response.headers = {{"Access-Control-Allow-Origin", std::string(origin)},
                      {"Content-Type", asset_mime_type(*bytes, p)}};
  response.body = std::move(*bytes);
  return response;
}

}  // namespace korvel
