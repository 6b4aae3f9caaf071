// Linux: SHA-256 and HMAC-SHA256 from GLib, random bytes from the kernel's generator.
// Both are in the process from its first instruction (GLib under GTK, getrandom in the C
// library), so the device id read at every start costs one short hash instead of loading,
// relocating and initialising a general crypto library for it.
#include "base/crypto/crypto.hpp"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base::crypto {
namespace {

// GLib takes signed lengths.
constexpr std::size_t kChunk = 1u << 30;

class KernelRandom final : public RandomSource {
 public:
  Result<Unit> fill(std::span<std::uint8_t> out) override {
    // Blocks only until the kernel's pool is first initialised; a signal or a large request
    // can return fewer bytes, so it is asked again for the rest.
    while (!out.empty()) {
      const ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(std::string("getrandom failed: ") + std::strerror(errno));
      }
      out = out.subspan(static_cast<std::size_t>(n));
    }
    return Unit{};
  }
};

}  // namespace

Result<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  if (!checksum) return err("g_checksum_new failed");
  for (std::size_t at = 0; at < data.size(); at += kChunk)
    g_checksum_update(checksum, data.data() + at, static_cast<gssize>(std::min(kChunk, data.size() - at)));
  Sha256Digest digest{};
  gsize size = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &size);
  g_checksum_free(checksum);
  if (size != digest.size()) return err("SHA-256 gave " + std::to_string(size) + " bytes");
  return digest;
}

Result<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // GLib wants a key pointer even for an empty key.
  static const std::uint8_t empty_key = 0;
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, key.empty() ? &empty_key : key.data(), key.size());
  if (!hmac) return err("g_hmac_new failed");
  for (std::size_t at = 0; at < data.size(); at += kChunk)
    g_hmac_update(hmac, data.data() + at, static_cast<gssize>(std::min(kChunk, data.size() - at)));
  Sha256Digest digest{};
  gsize size = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &size);
  g_hmac_unref(hmac);
  if (size != digest.size()) return err("HMAC-SHA256 gave " + std::to_string(size) + " bytes");
  return digest;
}

RandomSource& os_random() {
  static KernelRandom random;
  return random;
}

}  // namespace base::crypto
