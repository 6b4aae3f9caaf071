#include "auth/session.hpp"

#include "auth/signin.hpp"
#include "base/logging/log.hpp"

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

namespace {

Result<Unit> invalidate_once(const korvel::AppHandle& app, const SessionDeps& deps) {
  if (auto deleted = deps.refresh_tokens->delete_refresh_token(); !deleted) return err(deleted.error());
  if (deps.token_provider) deps.token_provider->set_auth_state(false);
  base::log::info(kSignInLogTarget, "Signed out: the stored sign-in is removed");
  if (deps.reactivation) {
    if (auto activated = deps.reactivation(app)) return std::move(*activated);
  }
  if (auto emitted = app.emit(kAuthStateChangedEvent, false); !emitted) {
    return err("Failed to emit auth-state-changed: " + emitted.error());
  }
  return Unit{};
}

}  // namespace

Result<Unit> invalidate_session(const korvel::AppHandle& app, const SessionDeps& deps) {
  return deps.recovery_flight->run([&] { return invalidate_once(app, deps); },
                                   [&](const Result<Unit>& outcome) {
                                     if (!outcome) (void)app.emit(kAuthErrorEvent, outcome.error());
                                   });
}

}  // namespace varn::auth
