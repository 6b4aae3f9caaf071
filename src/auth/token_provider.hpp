#pragma once
// The signed-in state and the access tokens. Access tokens live in memory only; a missing
// one is fetched with the stored refresh token.
//
//   auto token = provider->get_access_token();      // Result<std::string, api::ApiError>
//   auto rx = provider->subscribe_auth_state();     // WatchReceiver<AuthState>
//   provider->set_auth_state(true|false);           // a new session generation
#include "api/client.hpp"
#include "auth/refresh_token_store.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/watch.hpp"
#include "net/http_client.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varn::auth {

struct AuthState {
  std::uint64_t generation = 1;
  bool signed_in = false;
  friend bool operator==(const AuthState&, const AuthState&) = default;
};

inline constexpr const char* kTokenRefreshPath = "/sensors/v1/auth/token/refresh";
inline constexpr const char* kTokenRefreshLabel = "Token refresh";
inline constexpr const char* kAlreadyExpiredText = "Refreshed access token is already expired";

// How long a token just received may be cached, in whole seconds: its last minute is never
// used, and never more than a day. Judged by the issuer's clock where it is plausible, so a local
// wall clock that is off or steps changes nothing: "exp" − the answer's `Date` when that is
// within a day of "exp"; else "exp" − "iat" when "iat" is at most a day before "exp"; else
// "exp" − `now`. Ended by that clock: Expired; ending within the minute: ServesOnce (used for the
// request that asked, not cached). No signature check.
struct TokenLife {
  enum class Kind { Valid, ServesOnce, Expired, Unreadable };
  Kind kind = Kind::Unreadable;
  base::Duration usable{};  // Valid: more than zero, at most a day
};
TokenLife expiry_from_token(std::string_view token, std::optional<std::chrono::sys_seconds> answered_at,
                            base::UtcTime now);

// "email" of the payload when present and not empty.
std::optional<std::string> email_from_token(std::string_view token);

// What the provider refreshes with. Without a store nothing counts as stored, so a provider
// made only to carry the signed-in state never sends a request.
struct TokenProviderDeps {
  std::shared_ptr<const RefreshTokenStore> refresh_tokens;
  std::function<std::shared_ptr<net::HttpClient>()> client;
  const base::Clock* clock = &base::RealClock::instance();
};

class TokenProvider {
 public:
  TokenProvider(std::string device_id, bool signed_in, TokenProviderDeps deps = {});

  base::WatchReceiver<AuthState> subscribe_auth_state() const { return state_.subscribe(); }
  AuthState auth_state() const { return state_.get(); }
  void set_auth_state(bool signed_in);

  base::Result<std::string, api::ApiError> get_access_token();
  std::optional<std::string> cached_access_token() const;
  // `usable_until` is an instant of the steady clock: wall-clock steps never end a token early
  // or keep an expired one.
  bool store_access_token(std::string token, base::SteadyTime usable_until, std::uint64_t generation);

 private:
  std::string device_id_;
  TokenProviderDeps deps_;
  const base::Clock& clock_;
  base::WatchSender<AuthState> state_;
  std::atomic<std::uint64_t> generation_{1};
  mutable std::mutex cache_mutex_;
  std::optional<std::string> token_;
  base::SteadyTime usable_until_{};
};

// The provider start-up makes and shares: its signed-in state {1, signed_in}, nothing cached.
std::shared_ptr<TokenProvider> token_provider_new(std::string device_id, bool signed_in, TokenProviderDeps deps);

}  // namespace varn::auth
