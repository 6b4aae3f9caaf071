#pragma once
// The embedded web files: brotli streams keyed by absolute path, and how the application's own
// origin is answered from them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

struct AssetEntry {
  std::string_view key;                  // "/index.html", "/assets/icons/chair.svg"
  std::span<const std::uint8_t> stored;  // one complete brotli stream
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be in byte order of their keys (the packer writes them so).
  explicit AssetTable(std::span<const AssetEntry> entries);

  // Decompressed bytes of the entry with exactly this key; a damaged stream counts as missing.
  std::optional<std::string> get(std::string_view key) const;
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> iter() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Decompresses one brotli stream; nullopt when it is damaged or has bytes after its end.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;
};

// The requested path P of a URL: query and fragment cut, origin removed, one trailing "/" removed,
// percent-decoded (invalid UTF-8 becomes U+FFFD), "index.html" when empty, one leading "/" dropped.
std::string asset_request_path(std::string_view url, std::string_view origin);
// The table key of P: segments split at "/" and "\", empty and "." segments dropped.
std::string asset_key(std::string_view path);
// Content type from the bytes and the requested path.
std::string asset_mime_type(std::string_view bytes, std::string_view path);
// Answers one request of the application origin from the table.
AssetResponse serve_asset(const AssetTable& table, std::string_view url, std::string_view origin);

}  // namespace korvel
