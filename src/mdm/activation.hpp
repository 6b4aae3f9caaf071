#pragma once
// Silent activation of a managed computer: client identifier (cached for a day), broker
// helper, then the service's refresh token, once for all concurrent callers.
//
//   activate_managed_device(app)          success or the failure text
//   startup_activation_task(app)          detached; a failure is logged and sent as "auth-error"
//   install_managed_reactivation()        lets session invalidation re-activate a managed device
//   get_mdm_enrollment()                  {"managed","enrolled","authMode"}
//   retry_activation_command / get_mdm_enrollment_command   dispatcher rows
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>
#include <korvel/json.hpp>

#include "mdm/broker_helper.hpp"
#include "mdm/policy.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varn::mdm {

inline constexpr const char* kMdmConfigPath = "/sensors/v1/auth/mdm/config";
inline constexpr const char* kMdmActivatePath = "/sensors/v1/auth/mdm/activate";

// What activation reaches the computer with; unset members keep the program's own.
struct ActivationEnvironment {
  std::function<Result<std::filesystem::path>()> locate_helper;
  std::function<Result<std::string>(const std::string& client_id)> run_helper;
  std::function<std::optional<std::filesystem::path>(const korvel::AppHandle&)> cache_path;
  const Clock* clock = nullptr;
};
void install_activation_environment(ActivationEnvironment environment);

Result<Unit> activate_managed_device(const korvel::AppHandle& app);
void startup_activation_task(const korvel::AppHandle& app);
// Whether start-up should activate instead of reminding: a policy and the helper are there.
bool managed_activation_available();
void install_managed_reactivation();

Result<korvel::Json> get_mdm_enrollment();
void get_mdm_enrollment_command(korvel::Invocation& call);
void retry_activation_command(korvel::Invocation& call);

}  // namespace varn::mdm
