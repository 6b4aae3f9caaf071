// OpenSSL behind the crypto port.
#include "crypto/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace varn::crypto {
namespace {

std::string openssl_failure(std::string_view call) {
  std::string text(call);
  text += " failed";
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

class OpenSslRandom final : public RandomSource {
 public:
  Result<Unit> fill(std::span<std::uint8_t> out) override {
    // RAND_bytes takes an int length.
    while (!out.empty()) {
      const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
      if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) return err(openssl_failure("RAND_bytes"));
      out = out.subspan(chunk);
    }
    return Unit{};
  }
};

}  // namespace

Result<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size())
    return err(openssl_failure("EVP_Digest"));
  return digest;
}

Result<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  if (key.size() > INT_MAX) return err("HMAC key too long");
  Sha256Digest digest{};
  unsigned int size = 0;
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t empty_key = 0;
  const void* key_data = key.empty() ? &empty_key : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), data.data(), data.size(), digest.data(), &size) ==
          nullptr ||
      size != digest.size())
    return err(openssl_failure("HMAC"));
  return digest;
}

RandomSource& os_random() {
  static OpenSslRandom random;
  return random;
}

}  // namespace varn::crypto
