#include "app/commands.hpp"

#include "activity/app_ports.hpp"
#include "auth/commands.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "mdm/activation.hpp"
#include "sensors/app_ports.hpp"
#include "sensors/cache.hpp"

#include "base/os/app_folders.hpp"
#include "base/os/os_error.hpp"
#include "base/runtime/task_runtime.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace varn {

using base::err;
using base::Result;
using base::Unit;

namespace {

using korvel::Invocation;

enum class Kind { Synchronous, Asynchronous };

struct CommandRow {
  std::string_view name;
  Kind kind;
  // Takes the arguments in the table's order, runs the body and answers.
  void (*run)(Invocation& call);
};

template <typename T>
std::shared_ptr<T> take_state(Invocation& call, std::string_view argument) {
  auto state = call.state_arg<T>(argument);
  if (!state) {
    call.resolver().reject(state.error());
    return nullptr;
  }
  return *state;
}

// The cache and log rows take the state object the command reads.
template <typename State, auto Run>
void with_state(Invocation& call) {
  if (auto state = take_state<State>(call, "state")) Run(call, *state);
}

// The sign-in, session and activation rows take the deps that setup registered.
template <typename Deps, auto Run>
void with_deps(Invocation& call) {
  if (auto deps = take_state<Deps>(call, "deps")) Run(call, *deps);
}

void open_logs_command(Invocation& call) {
  auto opened = open_logs(call.app());
  if (!opened) return (void)call.resolver().reject(opened.error());
  call.resolver().resolve(nullptr);
}

// Each row routes to its command's body, beside the subsystem that owns it.
constexpr std::array<CommandRow, 12> kCommands = {{
    {"get_monitor_info", Kind::Synchronous, with_state<sensors::MonitorCache, sensors::get_monitor_info_command>},
    {"get_network_info", Kind::Synchronous, with_state<sensors::NetworkCache, sensors::get_network_info_command>},
    {"is_authenticated", Kind::Synchronous, with_deps<auth::SessionDeps, auth::is_authenticated_command>},
    {"get_session_user", Kind::Asynchronous, with_deps<auth::SessionDeps, auth::get_session_user_command>},
    // The page's arguments are checked before the deps are needed.
    {"start_oauth", Kind::Asynchronous,
     [](Invocation& call) { auth::start_oauth_command(call, call.state_arg<auth::SigninDeps>("pkceState")); }},
    {"retry_activation", Kind::Asynchronous, with_deps<mdm::ActivationDeps, mdm::retry_activation_command>},
    {"logout", Kind::Asynchronous, with_deps<auth::SessionDeps, auth::logout_command>},
    {"get_mdm_enrollment", Kind::Synchronous, with_deps<mdm::ActivationDeps, mdm::get_mdm_enrollment_command>},
    {"get_activity_log", Kind::Synchronous, with_state<activity::ActivityLog, activity::get_activity_log_command>},
    {"get_detected_office", Kind::Synchronous,
     with_state<activity::DetectedOfficeState, activity::get_detected_office_command>},
    {"get_presence_detections", Kind::Synchronous,
     with_state<activity::PresenceDetectionLog, activity::get_presence_detections_command>},
    {"open_logs", Kind::Synchronous, open_logs_command},
}};

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& row : kCommands) out.push_back(row.name);
  return out;
}

bool dispatch_command(Invocation& call, base::TaskRuntime& runtime) {
  for (const auto& row : kCommands) {
    if (row.name != call.name()) continue;
    if (row.kind == Kind::Synchronous) {
      row.run(call);
    } else {
      // Nobody waits for the task; it answers when its body finishes.
      runtime.spawn(std::string(row.name), [call, run = row.run]() mutable { run(call); });
    }
    return true;
  }
  return false;
}

korvel::CommandHandler command_handler(base::TaskRuntime& runtime) {
  return [&runtime](Invocation& call) { return dispatch_command(call, runtime); };
}

Result<Unit> open_logs(const korvel::AppHandle& app) {
  auto dir = app.path().app_log_dir();
  if (!dir) return err(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(base::os::path_from_utf8(*dir), ec);
  if (ec) return err(base::os::format_os_error(ec.message(), static_cast<std::uint32_t>(ec.value())));
  auto opened = app.open_path(*dir);
  if (!opened) return err(opened.error());
  return Unit{};
}

}  // namespace varn
