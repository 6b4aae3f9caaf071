#include "auth/session.hpp"

#include "auth/refresh_token_store.hpp"
#include "auth/token_provider.hpp"
#include "runtime/single_flight.hpp"

#include <mutex>

namespace varn::auth {
namespace {

std::mutex g_mutex;
ManagedReactivation g_reactivation;

std::optional<Result<Unit>> reactivate_if_managed(const korvel::AppHandle& app) {
  ManagedReactivation reactivation;
  {
    std::lock_guard lock(g_mutex);
    reactivation = g_reactivation;
  }
  if (!reactivation) return std::nullopt;
  return reactivation(app);
}

Result<Unit> invalidate_once(const korvel::AppHandle& app) {
  if (auto deleted = delete_refresh_token(); !deleted) return err(deleted.error());
  if (auto provider = app.try_state<TokenProvider>()) provider->set_auth_state(false);
  if (auto activated = reactivate_if_managed(app)) return std::move(*activated);
  if (auto emitted = app.emit(kAuthStateChangedEvent, false); !emitted) {
    return err("Failed to emit auth-state-changed: " + emitted.error());
  }
  return Unit{};
}

}  // namespace

void set_managed_reactivation(ManagedReactivation reactivation) {
  std::lock_guard lock(g_mutex);
  g_reactivation = std::move(reactivation);
}

Result<Unit> invalidate_session(const korvel::AppHandle& app) {
  return recovery_flight().run([&] { return invalidate_once(app); },
                               [&](const Result<Unit>& outcome) {
                                 if (!outcome) (void)app.emit(kAuthErrorEvent, outcome.error());
                               });
}

}  // namespace varn::auth
