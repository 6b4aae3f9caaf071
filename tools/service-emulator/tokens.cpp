// Tokens: random values, the PKCE S256 check, and the signed access tokens the data endpoints
// take.
#include "emulator_impl.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace varn::emulator {

namespace detail {

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url(const std::string& s) {
  return base64url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return base64url(buf.data(), buf.size());
}

std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return base64url(out, len);
}

}  // namespace detail

using detail::base64url;
using detail::hmac_sha256;
using detail::json;
using detail::random_token;

std::string ServiceEmulator::Impl::make_access_token(std::int64_t exp, const std::string& device_id,
                                                     const json& extra_claims) const {
  const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  json payload = {
      {"sub", "user-1"}, {"email", config.email}, {"exp", exp}, {"deviceId", device_id}, {"epoch", access_epoch}};
  payload.update(extra_claims);
  const std::string signing_input = base64url(header.dump()) + "." + base64url(payload.dump());
  return signing_input + "." + hmac_sha256(signing_key, signing_input);
}

bool ServiceEmulator::Impl::bearer_valid(const httplib::Request& req) const {
  const std::string auth = req.get_header_value("Authorization");
  static const std::string prefix = "Bearer ";
  if (auth.rfind(prefix, 0) != 0) return false;
  const std::string token = auth.substr(prefix.size());
  const auto last_dot = token.rfind('.');
  const auto first_dot = token.find('.');
  if (last_dot == std::string::npos || first_dot == last_dot) return false;
  if (hmac_sha256(signing_key, token.substr(0, last_dot)) != token.substr(last_dot + 1)) return false;
  // The payload is ours, so decoding it back is safe; base64url → base64 for OpenSSL.
  std::string b64 = token.substr(first_dot + 1, last_dot - first_dot - 1);
  std::replace(b64.begin(), b64.end(), '-', '+');
  std::replace(b64.begin(), b64.end(), '_', '/');
  while (b64.size() % 4) b64 += '=';
  std::string decoded(b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return false;
  decoded.resize(static_cast<std::size_t>(n));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  const json payload = json::parse(decoded, nullptr, false);
  if (!payload.is_object()) return false;
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  return payload.value("exp", std::int64_t{0}) > at && payload.value("epoch", std::int64_t{-1}) == access_epoch;
}

std::string ServiceEmulator::Impl::issue_refresh(const std::string& device_id) {
  std::string token = "rt-" + random_token(24);
  refresh_tokens[token] = device_id;
  return token;
}

}  // namespace varn::emulator
