// BCrypt behind the crypto port.
#include "base/crypto/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace base::crypto {
namespace {

// Formats the status as eight uppercase hex digits after the call's name; a status of 5 gives
// "BCryptHashData failed: 0x00000005".
std::string bcrypt_failure(std::string_view call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(call) + " failed: " + code;
}

// The provider handles are opened once and shared; BCrypt allows concurrent use of them.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
  // An open failure is kept in status instead of throwing; since each Provider is a function-local
  // static, the failure is reported by every later hash call and the open is never retried.
  Provider(const wchar_t* algorithm, ULONG flags) {
    status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags);
  }
  ~Provider() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

// Serves both sha256 (with an empty key) and hmac_sha256; only the provider's HMAC flag decides
// whether the key is used. A fresh hash object per call keeps concurrent calls from sharing state.
Result<Sha256Digest> hash(const Provider& provider, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> data) {
  if (!BCRYPT_SUCCESS(provider.status)) return err(bcrypt_failure("BCryptOpenAlgorithmProvider", provider.status));
  // The key length is passed as a ULONG, so a longer key is refused rather than cut short.
  if (key.size() > ULONG_MAX) return err("HMAC key too long");
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(provider.handle, &hash, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                     static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return err(bcrypt_failure("BCryptCreateHash", status));
  Sha256Digest digest{};
  // BCryptHashData takes a ULONG length, so larger inputs go in pieces.
  while (BCRYPT_SUCCESS(status) && !data.empty()) {
    // On a 64-bit build a 5 GiB input goes in as ULONG_MAX bytes, then the remaining 1073741825.
    const std::size_t chunk = std::min<std::size_t>(data.size(), ULONG_MAX);
    status = BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(chunk), 0);
    if (!BCRYPT_SUCCESS(status)) {
      BCryptDestroyHash(hash);
      return err(bcrypt_failure("BCryptHashData", status));
    }
    data = data.subspan(chunk);
  }
  status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // The hash object is destroyed before the status is checked, so it is freed on every path after
  // BCryptCreateHash succeeds.
  BCryptDestroyHash(hash);
  if (!BCRYPT_SUCCESS(status)) return err(bcrypt_failure("BCryptFinishHash", status));
  return digest;
}

class BCryptRandom final : public RandomSource {
 public:
  Result<Unit> fill(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // Same piecewise rule as hashing: each call fills at most ULONG_MAX bytes.
      const std::size_t chunk = std::min<std::size_t>(out.size(), ULONG_MAX);
      // A null algorithm handle with the system-preferred flag needs no provider to be opened
      // first.
      const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (!BCRYPT_SUCCESS(status)) return err(bcrypt_failure("BCryptGenRandom", status));
      out = out.subspan(chunk);
    }
    return Unit{};
  }
};

}  // namespace

Result<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  // Opened on first use; initialisation of a function-local static is thread-safe, and the handle
  // is closed at process exit.
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0);
  return hash(provider, {}, data);
}

Result<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return hash(provider, key, data);
}

RandomSource& os_random() {
  static BCryptRandom random;
  return random;
}

}  // namespace base::crypto
