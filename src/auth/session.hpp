#pragma once
// Ending the session: the one recovery from an HTTP 401 and the body of sign-out.
//
//   auto outcome = invalidate_session(app, deps);   // Result<Unit>; concurrent callers share one run
// It deletes the stored refresh token, marks the program signed out (the deps' TokenProvider),
// then either activates a managed device again or tells the page "auth-state-changed" false.
// A failure is also sent to the page as "auth-error".
#include <korvel/handle.hpp>

#include "auth/refresh_token_store.hpp"
#include "auth/token_provider.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/single_flight.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace varn::auth {

inline constexpr const char* kAuthStateChangedEvent = "auth-state-changed";
inline constexpr const char* kAuthErrorEvent = "auth-error";

// Managed re-activation: nullopt when the computer is not managed or its broker helper is
// missing; otherwise the activation's outcome.
using ManagedReactivation = std::function<std::optional<base::Result<base::Unit>>(const korvel::AppHandle&)>;

// What ending a session touches, built once by the start-up code.
struct SessionDeps {
  std::shared_ptr<const RefreshTokenStore> refresh_tokens;
  std::shared_ptr<TokenProvider> token_provider;
  // The one guard of session recovery, shared by every copy; a detached task's copy keeps it
  // alive. Apart from activation's, so that a recovery that activates cannot wait on itself.
  std::shared_ptr<base::SingleFlight<base::Unit>> recovery_flight;
  ManagedReactivation reactivation;  // unset: the computer counts as not managed
};

base::Result<base::Unit> invalidate_session(const korvel::AppHandle& app, const SessionDeps& deps);

}  // namespace varn::auth
