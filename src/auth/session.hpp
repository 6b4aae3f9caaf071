#pragma once
// Ending the session: the one recovery from an HTTP 401 and the body of sign-out.
//
//   auto outcome = invalidate_session(app);   // Result<Unit>; concurrent callers share one run
// It deletes the stored refresh token, marks the program signed out (the registered
// TokenProvider), then either activates a managed device again or tells the page
// "auth-state-changed" false. A failure is also sent to the page as "auth-error".
#include <korvel/handle.hpp>

#include "runtime/result.hpp"

#include <functional>
#include <optional>

namespace varn::auth {

inline constexpr const char* kAuthStateChangedEvent = "auth-state-changed";
inline constexpr const char* kAuthErrorEvent = "auth-error";

// Managed re-activation: nullopt when the computer is not managed or its broker helper is
// missing; otherwise the activation's outcome. Until managed sign-in is wired in, the
// computer counts as not managed.
using ManagedReactivation = std::function<std::optional<Result<Unit>>(const korvel::AppHandle&)>;
void set_managed_reactivation(ManagedReactivation reactivation);

Result<Unit> invalidate_session(const korvel::AppHandle& app);

}  // namespace varn::auth
