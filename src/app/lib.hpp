#pragma once
// Start-up: the program assembles itself on the framework and hands the main thread to the
// window event loop for the rest of the process's life.
#include <korvel/app.hpp>
#include <korvel/plugins.hpp>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "app/platform_adapters.hpp"
#include "auth/pkce_state.hpp"
#include "auth/stored_sign_in.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/task_runtime.hpp"
#include "login_prompt/login_prompt.hpp"
#include "sensors/cache.hpp"
#include "tray/tray.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varn {

inline constexpr const char* kBuildFailedMessage = "error while building korvel application";
inline constexpr const char* kShellLogTarget = "korvel_app_lib";
inline constexpr const char* kRuntimeLogTarget = "korvel_app_lib::runtime";
// The log file is "plovanti-varn.log"; the environment variable "PLOVANTI_LOG" sets its level.
inline constexpr const char* kLogFileStem = "plovanti-varn";
inline constexpr const char* kLogLevelVariable = "PLOVANTI_LOG";
// Without its session bus the program has no tray, single instance or credential store: it ends
// with this code, after one error line.
inline constexpr int kSessionBusClosedExitCode = 1;
inline constexpr const char* kSessionBusClosedMessage =
    "the session bus closed: without it there is no tray, single instance or credential store; ending";

// What setup hands down to the modules; tests put fakes in.
struct SetupDeps {
  PlatformAdapters platform{};
  // The tray pictures, decoding since the process started; unset: decoded from the top of setup.
  std::shared_ptr<tray::TrayPicturesCheck> tray_pictures{};
};

// The state objects the page's commands read, and the pending browser sign-in: made once by
// make_builder, which registers them, and handed by setup to what writes them.
struct SharedState {
  std::shared_ptr<sensors::MonitorCache> monitor_cache = std::make_shared<sensors::MonitorCache>();
  std::shared_ptr<sensors::NetworkCache> network_cache = std::make_shared<sensors::NetworkCache>();
  std::shared_ptr<auth::PkceState> pkce = std::make_shared<auth::PkceState>();
  std::shared_ptr<activity::ActivityLog> activity_log = std::make_shared<activity::ActivityLog>();
  std::shared_ptr<activity::DetectedOfficeState> detected_office = std::make_shared<activity::DetectedOfficeState>();
  std::shared_ptr<activity::PresenceDetectionLog> presence_log = std::make_shared<activity::PresenceDetectionLog>();
};

// What start-up takes from outside; tests give a headless backend and keep logging as it is.
struct StartDeps {
  std::shared_ptr<korvel::Backend> backend;
  // Sets up the log outputs while the application is built; unset: the log file and the page.
  std::function<base::Result<base::Unit>()> configure_logging;
  // The setup step; unset: `setup` with `setup_deps`.
  std::function<base::Result<base::Unit>(const korvel::AppHandle&)> setup;
  SetupDeps setup_deps{};
};

// The logging service: the log file in the application's log folder, at the level of
// "PLOVANTI_LOG", and every record to the page as "log://log".
std::shared_ptr<korvel::LogPlugin> build_log_plugin(std::function<base::Result<base::Unit>()> configure_logging = {});

// Services, the six shared state objects, the command handler and the setup step, in order.
korvel::Builder make_builder(StartDeps deps);

// Refuses every exit request; every other run event is ignored.
void on_run_event(const korvel::AppHandle& app, korvel::RunEvent& event);

// A second launch: its arguments go to the deep-link service, then the main window is shown.
void on_second_instance(const korvel::AppHandle& app, std::vector<std::string> args, std::string cwd);

// The setup step, run once on the main thread when the event loop first runs.
base::Result<base::Unit> setup(const korvel::AppHandle& app, const SetupDeps& deps, const SharedState& shared);
inline constexpr const char* kDeviceIdRequiredMessage = "device id is required for token refresh: ";

// The desktop backend of this platform.
std::shared_ptr<korvel::Backend> make_desktop_backend();

// The compiled-in web user interface.
korvel::AssetTable web_assets();

// Every exception that escapes a task of `runtime` becomes an error record of the log.
void log_task_errors(base::TaskRuntime& runtime);

// The process entry's one call; never returns.
[[noreturn]] void run();

}  // namespace varn
