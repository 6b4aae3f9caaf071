#include "auth/token_provider.hpp"

#include "auth/http.hpp"
#include "auth/refresh_token_store.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "text/base64url.hpp"

#include <chrono>
#include <limits>

namespace varn::auth {
namespace {

struct ExpClaim {
  std::int64_t exp = 0;
};
struct EmailClaim {
  std::optional<std::string> email;
};
struct TokenResponse {
  std::string access_token;
};

const json::Schema<ExpClaim>& exp_schema() {
  static const auto s = json::record<ExpClaim>("ExpClaim", json::field("exp", &ExpClaim::exp));
  return s;
}
const json::Schema<EmailClaim>& email_schema() {
  static const auto s = json::record<EmailClaim>("EmailClaim", json::optional_field("email", &EmailClaim::email));
  return s;
}
const json::Schema<TokenResponse>& token_response_schema() {
  static const auto s =
      json::record<TokenResponse>("TokenResponse", json::field("accessToken", &TokenResponse::access_token));
  return s;
}

std::optional<std::string> payload_of(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = text::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

TokenExpiry expiry_from_token(std::string_view token, UtcTime now) {
  auto payload = payload_of(token);
  if (!payload) return {};
  auto claim = json::read(*payload, exp_schema());
  if (!claim) return {};
  const std::int64_t exp = claim->exp;
  if (exp < 0) return {TokenExpiry::Kind::Expired, {}};
  using std::chrono::seconds;
  // Compared in seconds: exp * 10^9 nanoseconds would overflow for far-away ends.
  constexpr std::int64_t kLastSecond =
      std::chrono::duration_cast<seconds>(UtcTime::max().time_since_epoch()).count();
  const std::int64_t usable_end = exp - 60;
  const UtcTime until = usable_end >= kLastSecond ? UtcTime::max() : UtcTime(seconds(usable_end));
  if (now < until) return {TokenExpiry::Kind::Valid, until};
  return {TokenExpiry::Kind::Expired, {}};
}

std::optional<std::string> email_from_token(std::string_view token) {
  auto payload = payload_of(token);
  if (!payload) return std::nullopt;
  auto claim = json::read(*payload, email_schema());
  if (!claim || !claim->email || claim->email->empty()) return std::nullopt;
  return claim->email;
}

TokenProvider::TokenProvider(std::string device_id, bool signed_in, TokenProviderDeps deps)
    : device_id_(std::move(device_id)),
      deps_(std::move(deps)),
      clock_(*deps_.clock),
      state_(AuthState{1, signed_in}) {}

void TokenProvider::set_auth_state(bool signed_in) {
  std::uint64_t generation;
  {
    std::lock_guard lock(cache_mutex_);
    token_.reset();
    generation = generation_.fetch_add(1) + 1;
  }
  // Stored even when nobody follows yet, so later receivers see the counter's value. A call
  // that took its generation earlier may get here later: its value is older than the one shown
  // and is dropped, so the watch always ends at the latest session.
  state_.modify_if([&](AuthState& shown) {
    if (shown.generation >= generation) return false;
    shown = AuthState{generation, signed_in};
    return true;
  });
}

std::optional<std::string> TokenProvider::cached_access_token() const {
  std::lock_guard lock(cache_mutex_);
  if (!token_ || !(clock_.utc_now() < expiry_)) return std::nullopt;
  return token_;
}

bool TokenProvider::store_access_token(std::string token, UtcTime expiry, std::uint64_t generation) {
  std::lock_guard lock(cache_mutex_);
  if (generation_.load() != generation) return false;
  token_ = std::move(token);
  expiry_ = expiry;
  return true;
}

Result<std::string, api::ApiError> TokenProvider::get_access_token() {
  if (auto cached = cached_access_token()) return std::move(*cached);
  // Read before the refresh token: a sign-out between the two must not let this refresh
  // fill the cache of the session that follows.
  const std::uint64_t generation = generation_.load();
  if (!deps_.tokens) return Err{api::ApiError::not_authenticated()};
  auto stored = deps_.tokens->load();
  if (!stored) return Err{api::ApiError::other(stored.error())};
  if (!*stored) return Err{api::ApiError::not_authenticated()};

  json::Json body = json::Json::object();
  body["refreshToken"] = **stored;
  body["deviceId"] = device_id_;
  auto client = deps_.client();
  net::HttpRequest request{"POST", client->url(kTokenRefreshPath), {{"Content-Type", "application/json"}},
                           json::write(body)};
  auto decoded = send_and_decode(*client, request, kTokenRefreshLabel, token_response_schema());
  if (!decoded) {
    auto& error = decoded.error();
    switch (error.kind) {
      case AuthHttpError::Kind::Unreachable: return Err{api::ApiError::network(std::move(error.text))};
      case AuthHttpError::Kind::Status:
        if (error.status == 401) return Err{api::ApiError::unauthorized()};
        return Err{api::ApiError::other(std::move(error.message))};
      case AuthHttpError::Kind::Parse: return Err{api::ApiError::other(std::move(error.text))};
    }
  }

  std::string token = std::move(decoded->access_token);
  const UtcTime now = clock_.utc_now();
  const TokenExpiry expiry = expiry_from_token(token, now);
  UtcTime until;
  switch (expiry.kind) {
    case TokenExpiry::Kind::Expired: return Err{api::ApiError::other(kAlreadyExpiredText)};
    case TokenExpiry::Kind::Unreadable: until = now + std::chrono::seconds(60); break;
    case TokenExpiry::Kind::Valid: until = expiry.until; break;
  }
  if (!store_access_token(token, until, generation)) return Err{api::ApiError::not_authenticated()};
  return token;
}

}  // namespace varn::auth
