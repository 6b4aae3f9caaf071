#pragma once
// PKCE (S256) for the browser sign-in: a fresh verifier and its challenge.
#include "auth/pkce_state.hpp"
#include "base/crypto/crypto.hpp"

#include <string>

namespace varn::auth {

struct PkcePair {
  std::string verifier;   // 43 characters of the URL-safe base64 alphabet
  std::string challenge;  // unpadded URL-safe base64 of SHA-256(verifier)
};

// The challenge of a verifier.
std::string pkce_challenge(const std::string& verifier);

// 32 random bytes as the verifier. A random source or hash that fails is fatal: signing in
// with a guessable verifier would be worse than not signing in.
PkcePair generate_pkce_pair(base::crypto::RandomSource& random = base::crypto::os_random());

}  // namespace varn::auth
