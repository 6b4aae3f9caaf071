#pragma once
// Shared by the GTK backend's tests and the bridge benchmark: web files compressed at start-up
// into an asset table, and bounded waits that run the GTK event loop.
#include <korvel/assets.hpp>

#include <brotli/encode.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvel::gtk_testing {

class StoredAssets {
 public:
  explicit StoredAssets(const std::map<std::string, std::string>& files) {
    for (const auto& [key, text] : files) {
      auto& out = blobs_.emplace_back(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
      out.resize(size);
      keys_.push_back(key);
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back(AssetEntry{keys_[i], blobs_[i]});
  }
  AssetTable table() const { return AssetTable(entries_); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<AssetEntry> entries_;
};

// Runs the default main context until `done` holds or `seconds` pass; returns the last answer
// of `done` (asked once per turn, never again after it said yes).
inline bool wait_until(const std::function<bool()>& done, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A tick so that an idle loop still comes back to look at the clock.
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ok;
}

}  // namespace korvel::gtk_testing
