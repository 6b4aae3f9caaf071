#pragma once
// Silent activation of a managed computer: client identifier (cached for a day), broker
// helper, then the service's refresh token, once for all concurrent callers.
//
//   activate_managed_device(app, deps)        success or the failure text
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

// The process's one guard of managed activation, apart from recovery_flight() so that a
// recovery that activates cannot wait on itself. Never destroyed, like recovery_flight().
inline base::SingleFlight<base::Unit>& activation_flight() {
  static auto* flight = new base::SingleFlight<base::Unit>();
  return *flight;
}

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
  base::SingleFlight<base::Unit>& flight;  // the process's activation_flight()
};

base::Result<base::Unit> activate_managed_device(const korvel::AppHandle& app, const ActivationDeps& deps);
void startup_activation_task(const korvel::AppHandle& app, ActivationDeps deps);
// Whether start-up should activate instead of reminding: a policy and the helper are there.
bool managed_activation_available(const ActivationDeps& deps);
// Session invalidation's re-activation: none unless a policy and the helper are there.
auth::ManagedReactivation managed_reactivation(ActivationDeps deps);

base::Result<korvel::Json> get_mdm_enrollment(const ActivationDeps& deps);
void get_mdm_enrollment_command(korvel::Invocation& call, const ActivationDeps& deps);
void retry_activation_command(korvel::Invocation& call, const ActivationDeps& deps);

}  // namespace varn::mdm
