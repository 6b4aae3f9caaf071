/*
 * Builds the PKCE verifier and its S256 challenge. Random bytes become a URL-safe base64 verifier,
 * and that verifier's SHA-256 digest, encoded the same way, is the challenge. Any failing crypto
 * call ends the process through base::fatal.
 */
#include "auth/pkce.hpp"

#include "base/runtime/fatal.hpp"
#include "base/text/base64url.hpp"

#include <array>
#include <cstdint>

namespace varn::auth {

std::string pkce_challenge(const std::string& verifier) {
  auto digest = base::crypto::sha256(verifier);
  if (!digest) base::fatal("SHA-256 unavailable: " + digest.error());
  // A 32-byte digest also encodes to 43 characters, the same length as the verifier.
  return base::text::base64url_encode(std::span<const std::uint8_t>(digest->data(), digest->size()));
}

PkcePair generate_pkce_pair(base::crypto::RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = random.fill(bytes); !filled) base::fatal("random generator unavailable: " + filled.error());
  PkcePair pair;
  pair.verifier = base::text::base64url_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace varn::auth
