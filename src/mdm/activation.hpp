#pragma once
// Silent activation of a managed computer: client identifier (cached for a day), broker
// helper, then the service's refresh token, once for all concurrent callers.
//
//   activate_managed_device(app, deps)        success or the failure text
//   look_at_managed_start(deps)               start-up's view: the policy's mode and the helper
//   start_managed_sign_in(app, deps, start, signed_in)   activates when it applies; logs what it did
//   startup_activation_task(app, deps)        detached; a failure is logged and sent as "auth-error"
//   managed_reactivation(deps)                lets session invalidation re-activate a managed device
//   get_mdm_enrollment(deps)                  {"managed","enrolled","authMode"}
//   retry_activation_command / get_mdm_enrollment_command   dispatcher rows
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>
#include <korvel/json.hpp>

#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/single_flight.hpp"
#include "mdm/broker_helper.hpp"
#include "mdm/policy.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varn::mdm {

inline constexpr const char* kMdmConfigPath = "/sensors/v1/auth/mdm/config";
inline constexpr const char* kMdmActivatePath = "/sensors/v1/auth/mdm/activate";

// Everything activation talks to, built once by the start-up code. It signs in through the
// browser sign-in's deps (service, credential store, device id, token provider).
struct ActivationDeps {
  auth::SigninDeps signin;
  std::shared_ptr<PolicySource> policy;
  std::function<base::Result<std::filesystem::path>()> locate_helper;
  std::shared_ptr<ProcessRunner> helper_runner;  // runs the located helper
  // Where the client identifier is cached; none: not cached.
  std::function<std::optional<std::filesystem::path>(const korvel::AppHandle&)> cache_path;
  const base::Clock& clock;
  // The one guard of managed activation, shared by every copy; apart from the session's
  // recovery guard, which may be held while activating.
  std::shared_ptr<base::SingleFlight<base::Unit>> activation_flight;
};

inline constexpr const char* kMdmLogTarget = "korvel_app_lib::mdm";

base::Result<base::Unit> activate_managed_device(const korvel::AppHandle& app, const ActivationDeps& deps);
// on_end: after the activation's own reporting, with its outcome.
void startup_activation_task(const korvel::AppHandle& app, ActivationDeps deps,
                             std::function<void(const base::Result<base::Unit>&)> on_end = {});

// What start-up found: the policy's mode and the helper (or where it was looked for). It
// applies when both are there. A mode without a helper is logged at warn.
struct ManagedStart {
  std::optional<MdmAuthMode> mode;
  std::optional<std::filesystem::path> helper;
  std::string helper_missing;  // the finder's text when there is no helper
  std::string policy_where;
  bool applies() const { return mode && helper; }
};
ManagedStart look_at_managed_start(const ActivationDeps& deps);
// Starts the silent activation when it applies and nobody is signed in. Either way one info
// line says, for the administrator, the mode, the helper and the outcome.
void start_managed_sign_in(const korvel::AppHandle& app, const ActivationDeps& deps, const ManagedStart& start,
                           bool signed_in);
// Whether start-up should activate instead of reminding: a policy and the helper are there.
bool managed_activation_available(const ActivationDeps& deps);
// Session invalidation's re-activation: none unless a policy and the helper are there.
auth::ManagedReactivation managed_reactivation(ActivationDeps deps);

base::Result<korvel::Json> get_mdm_enrollment(const ActivationDeps& deps);
void get_mdm_enrollment_command(korvel::Invocation& call, const ActivationDeps& deps);
void retry_activation_command(korvel::Invocation& call, const ActivationDeps& deps);

}  // namespace varn::mdm
