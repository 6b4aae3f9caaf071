#pragma once
// SHA-256, HMAC-SHA256 and random bytes from the operating system's own providers (BCrypt on
// Windows; GLib's checksums and the kernel's getrandom on Linux). Failures come back as text;
// nothing throws.
#include "base/runtime/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Result<Sha256Digest> sha256(std::span<const std::uint8_t> data);
Result<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline Result<Sha256Digest> sha256(std::string_view text) { return sha256(bytes_of(text)); }

// Source of cryptographically secure random bytes; tests substitute a scripted one.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the whole of out, or fails without claiming success for a partial fill.
  virtual Result<Unit> fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator, shared by the whole process and safe to use from any thread.
RandomSource& os_random();

}  // namespace base::crypto
