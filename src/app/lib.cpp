#include "app/lib.hpp"

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "auth/pkce_state.hpp"
#include "config/identity.hpp"
#include "logging/service.hpp"
#include "platform/app_folders.hpp"
#include "sensors/manager.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace varn {

namespace {

// The log folder is created when missing; any failure here fails the build of the application.
Result<Unit> configure_log_outputs() {
  auto folders = platform::make_known_folders();
  auto dir = platform::app_log_dir(*folders, config::kIdentifier);
  if (!dir) return err("cannot resolve the log folder: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("cannot create the log folder: " + ec.message());
  return logging::configure(logging::log_config_from_environment(*dir));
}

}  // namespace

std::shared_ptr<korvel::LogPlugin> build_log_plugin(std::function<Result<Unit>()> configure_logging) {
  if (!configure_logging) configure_logging = configure_log_outputs;
  return std::make_shared<korvel::LogPlugin>(std::move(configure_logging), /*to_pages=*/true);
}

korvel::Builder make_builder(StartOptions options) {
  korvel::Builder builder;
  builder.plugin(build_log_plugin(std::move(options.configure_logging)))
      .plugin(std::make_shared<korvel::OpenerPlugin>())
      .plugin(std::make_shared<korvel::SingleInstancePlugin>(on_second_instance))
      .plugin(std::make_shared<korvel::DeepLinkPlugin>())
      .plugin(std::make_shared<korvel::NotificationPlugin>());
  builder.manage(std::make_shared<sensors::MonitorCache>())
      .manage(std::make_shared<sensors::NetworkCache>())
      .manage(std::make_shared<auth::PkceState>())
      .manage(std::make_shared<activity::ActivityLog>())
      .manage(std::make_shared<activity::DetectedOfficeState>())
      .manage(std::make_shared<activity::PresenceDetectionLog>());
  builder.invoke_handler(dispatch_command).setup(setup);
  builder.backend(std::move(options.backend));
  return builder;
}

void on_run_event(const korvel::AppHandle&, korvel::RunEvent& event) {
  // The program never ends by itself; only the framework's restart code gets through.
  if (event.kind == korvel::RunEvent::Kind::ExitRequested && event.exit_request) event.exit_request->prevent();
}

void on_second_instance(const korvel::AppHandle& app, std::vector<std::string> args, std::string) {
  if (auto* deep_link = dynamic_cast<korvel::DeepLinkPlugin*>(app.plugin("deep-link")))
    deep_link->handle_cli_arguments(args);
  show_main_window(app);
}

Result<Unit> setup(const korvel::AppHandle&) {
  // The setup steps (sign-in state, sensors, activity, tray, deep-link registration) are
  // added here by the modules that own them.
  return Unit{};
}

void run() {
  auto builder = make_builder(StartOptions{make_desktop_backend(), {}});
  auto app = builder.build(config::build_app_context(web_assets()));
  if (!app) korvel::fatal(std::string(kBuildFailedMessage) + ": " + app.error());
  int code = app->run(on_run_event);
  // Only a restart ends the loop; threads may still run, so no static destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace varn
