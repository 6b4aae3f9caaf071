#include "app/commands.hpp"

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "auth/commands.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "mdm/activation.hpp"
#include "base/os/app_folders.hpp"
#include "base/os/os_error.hpp"
#include "base/runtime/task_runtime.hpp"
#include "sensors/app_ports.hpp"
#include "sensors/cache.hpp"
#include "sensors/network/network_json.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace varn {

using base::err;
using base::Result;
using base::Unit;

namespace {

using korvel::Invocation;
using korvel::Json;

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

// The sign-in, session and activation rows take the deps that setup registered.
template <typename Deps, void (*Run)(Invocation&, const Deps&)>
void with_deps(Invocation& call) {
  if (auto deps = take_state<Deps>(call, "deps")) Run(call, *deps);
}

void start_oauth(Invocation& call) {
  // The page's arguments are checked before the deps are needed.
  auth::start_oauth_command(call, call.state_arg<auth::SigninDeps>("pkceState"));
}

// Answers from the cache only; nothing is collected on this road.
void get_network_info(Invocation& call) {
  auto cache = take_state<sensors::NetworkCache>(call, "state");
  if (!cache) return;
  auto reading = cache->read();
  if (!reading) return (void)call.resolver().reject(reading.error());
  call.resolver().resolve(sensors::network_info_to_json(reading.value()));
}

void get_activity_log(Invocation& call) {
  // A full day of entries is megabytes: written as text, not through a value tree.
  if (auto log = take_state<activity::ActivityLog>(call, "state")) call.resolver().resolve_raw_json(log->reply_text());
}

void get_detected_office(Invocation& call) {
  if (auto office = take_state<activity::DetectedOfficeState>(call, "state")) call.resolver().resolve(office->to_json());
}

void get_presence_detections(Invocation& call) {
  if (auto log = take_state<activity::PresenceDetectionLog>(call, "state")) call.resolver().resolve(log->to_json());
}

void open_logs_command(Invocation& call) {
  auto opened = open_logs(call.app());
  if (!opened) return (void)call.resolver().reject(opened.error());
  call.resolver().resolve(nullptr);
}

constexpr std::array<CommandRow, 12> kCommands = {{
    {"get_monitor_info", Kind::Synchronous, [](Invocation& call) { sensors::get_monitor_info_command(call); }},
    {"get_network_info", Kind::Synchronous, get_network_info},
    {"is_authenticated", Kind::Synchronous, with_deps<auth::SessionDeps, auth::is_authenticated_command>},
    {"get_session_user", Kind::Asynchronous, with_deps<auth::SessionDeps, auth::get_session_user_command>},
    {"start_oauth", Kind::Asynchronous, start_oauth},
    {"retry_activation", Kind::Asynchronous, with_deps<mdm::ActivationDeps, mdm::retry_activation_command>},
    {"logout", Kind::Asynchronous, with_deps<auth::SessionDeps, auth::logout_command>},
    {"get_mdm_enrollment", Kind::Synchronous, with_deps<mdm::ActivationDeps, mdm::get_mdm_enrollment_command>},
    {"get_activity_log", Kind::Synchronous, get_activity_log},
    {"get_detected_office", Kind::Synchronous, get_detected_office},
    {"get_presence_detections", Kind::Synchronous, get_presence_detections},
    {"open_logs", Kind::Synchronous, open_logs_command},
}};

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& row : kCommands) out.push_back(row.name);
  return out;
}

bool dispatch_command(Invocation& call) {
  for (const auto& row : kCommands) {
    if (row.name != call.name()) continue;
    if (row.kind == Kind::Synchronous) {
      row.run(call);
    } else {
      // Nobody waits for the task; it answers when its body finishes.
      base::TaskRuntime::global().spawn(std::string(row.name), [call, run = row.run]() mutable { run(call); });
    }
    return true;
  }
  return false;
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
