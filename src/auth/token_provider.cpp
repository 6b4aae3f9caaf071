#include "auth/token_provider.hpp"

#include "auth/http.hpp"
#include "auth/refresh_token_store.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text/base64url.hpp"

#include <algorithm>
#include <chrono>

namespace varn::auth {
namespace {

struct ExpClaim {
  std::int64_t exp = 0;
};
struct IatClaim {
  std::optional<std::int64_t> iat;
};
struct EmailClaim {
  std::optional<std::string> email;
};
struct TokenResponse {
  std::string access_token;
};

const base::json::Schema<ExpClaim>& exp_schema() {
  static const auto s = base::json::record<ExpClaim>("ExpClaim", base::json::field("exp", &ExpClaim::exp));
  return s;
}
const base::json::Schema<IatClaim>& iat_schema() {
  static const auto s = base::json::record<IatClaim>("IatClaim", base::json::optional_field("iat", &IatClaim::iat));
  return s;
}
const base::json::Schema<EmailClaim>& email_schema() {
  static const auto s = base::json::record<EmailClaim>("EmailClaim",
                                                       base::json::optional_field("email", &EmailClaim::email));
  return s;
}
const base::json::Schema<TokenResponse>& token_response_schema() {
  static const auto s = base::json::record<TokenResponse>(
      "TokenResponse", base::json::field("accessToken", &TokenResponse::access_token));
  return s;
}

std::optional<std::string> payload_of(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = base::text::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

TokenLife expiry_from_token(std::string_view token, std::optional<std::chrono::sys_seconds> answered_at,
                            base::UtcTime now) {
  auto payload = payload_of(token);
  if (!payload) return {};
  auto claim = base::json::read(*payload, exp_schema());
  if (!claim) return {};
  const std::int64_t exp = claim->exp;
  if (exp < 0) return {TokenLife::Kind::Expired, {}};
  // All in whole seconds: years such as 1970 or 9999 overflow no clock type here.
  constexpr std::int64_t kDay = 24 * 3600;
  const auto seconds_until_exp = [exp](std::int64_t from, std::int64_t& left) {
    return !__builtin_sub_overflow(exp, from, &left);
  };
  // Which clock says how long the token has left: the answer's Date when it is within a day of
  // "exp", else "iat" when it is at most a day before "exp", else this computer's. A header or
  // claim that lies past those bounds is not believed.
  std::int64_t left = 0;
  bool judged = false;
  if (answered_at) {
    judged = seconds_until_exp(answered_at->time_since_epoch().count(), left) && left >= -kDay && left <= kDay;
  }
  if (!judged) {
    // An "iat" of another type is no reason to refuse a token that has a readable "exp".
    auto issued = base::json::read(*payload, iat_schema());
    if (issued && issued->iat) judged = seconds_until_exp(*issued->iat, left) && left >= 0 && left <= kDay;
  }
  if (!judged) {
    const std::int64_t here = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (!seconds_until_exp(here, left)) left = kDay + 60;  // exp far beyond any clock
  }
  // Ended by the service's clock: sending it could only earn a 401, which ends the session.
  if (left <= 0) return {TokenLife::Kind::Expired, {}};
  // Its last minute is never used from the cache; a token with less than that left still
  // serves the request that asked for it.
  const std::int64_t usable = std::min(left - 60, kDay);
  if (usable <= 0) return {TokenLife::Kind::ServesOnce, {}};
  return {TokenLife::Kind::Valid, std::chrono::seconds(usable)};
}

std::optional<std::string> email_from_token(std::string_view token) {
  auto payload = payload_of(token);
  if (!payload) return std::nullopt;
  auto claim = base::json::read(*payload, email_schema());
  if (!claim || !claim->email || claim->email->empty()) return std::nullopt;
  return claim->email;
}

TokenProvider::TokenProvider(std::string device_id, bool signed_in, TokenProviderDeps deps)
    : device_id_(std::move(device_id)), deps_(std::move(deps)), clock_(*deps_.clock), state_(AuthState{1, signed_in}) {}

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
  if (!token_ || !(clock_.now() < usable_until_)) return std::nullopt;
  return token_;
}

bool TokenProvider::store_access_token(std::string token, base::SteadyTime usable_until, std::uint64_t generation) {
  std::lock_guard lock(cache_mutex_);
  if (generation_.load() != generation) return false;
  token_ = std::move(token);
  usable_until_ = usable_until;
  return true;
}

base::Result<std::string, api::ApiError> TokenProvider::get_access_token() {
  if (auto cached = cached_access_token()) return std::move(*cached);
  // Read before the refresh token: a sign-out between the two must not let this refresh
  // fill the cache of the session that follows.
  const std::uint64_t generation = generation_.load();
  if (!deps_.refresh_tokens) return base::Err{api::ApiError::not_authenticated()};
  auto stored = deps_.refresh_tokens->load_refresh_token();
  if (!stored) {
    // A locked or restarting keyring still holds the session's token: the caller tries again.
    deps_.refresh_tokens->report_unavailable(stored.error());
    return base::Err{api::ApiError::unavailable(stored.error())};
  }
  deps_.refresh_tokens->report_available();
  if (!*stored) return base::Err{api::ApiError::not_authenticated()};

  base::json::Json body = base::json::Json::object();
  body["refreshToken"] = **stored;
  body["deviceId"] = device_id_;
  auto client = deps_.client();
  net::HttpRequest request{
      "POST", client->url(kTokenRefreshPath), {{"Content-Type", "application/json"}}, base::json::write(body)};
  auto answer = send_for_answer(*client, request, kTokenRefreshLabel);
  if (!answer) {
    auto& error = answer.error();
    switch (error.kind) {
      case AuthHttpError::Kind::Unreachable: return base::Err{api::ApiError::network(std::move(error.text))};
      case AuthHttpError::Kind::Status:
        if (error.status == 401) return base::Err{api::ApiError::unauthorized()};
        return base::Err{api::ApiError::other(std::move(error.message), net::is_transient_status(error.status))};
      case AuthHttpError::Kind::Parse: return base::Err{api::ApiError::other(std::move(error.text))};
    }
  }
  auto decoded = base::json::read(answer->body, token_response_schema());
  if (!decoded) return base::Err{api::ApiError::other(kDecodeFailureText)};

  std::string token = std::move(decoded->access_token);
  const base::SteadyTime now = clock_.now();
  const TokenLife life = expiry_from_token(token, answer->date, clock_.utc_now());
  base::SteadyTime until;
  switch (life.kind) {
    case TokenLife::Kind::Expired: return base::Err{api::ApiError::other(kAlreadyExpiredText)};
    case TokenLife::Kind::Unreadable: until = now + std::chrono::seconds(60); break;
    case TokenLife::Kind::Valid: until = now + life.usable; break;
    case TokenLife::Kind::ServesOnce:
      // Not cached: the next request refreshes again, once.
      if (generation_.load() != generation) return base::Err{api::ApiError::not_authenticated()};
      return token;
  }
  if (!store_access_token(token, until, generation)) return base::Err{api::ApiError::not_authenticated()};
  return token;
}

std::shared_ptr<TokenProvider> token_provider_new(std::string device_id, bool signed_in, TokenProviderDeps deps) {
  return std::make_shared<TokenProvider>(std::move(device_id), signed_in, std::move(deps));
}

}  // namespace varn::auth
