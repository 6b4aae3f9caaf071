#include "app/lib.hpp"

#include "activity/activity_log.hpp"
#include "activity/app_ports.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "app/deep_link_event.hpp"
#include "mdm/activation.hpp"
#include "mdm/client_config.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/single_flight.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "auth/pkce_state.hpp"
#include "config/identity.hpp"
#include "base/logging/service.hpp"
#include "base/os/app_folders.hpp"
#include "api/client.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/stored_sign_in.hpp"
#include "auth/token_provider.hpp"
#include "base/logging/log.hpp"
#include "login_prompt/login_prompt.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "base/os/device_id.hpp"
#include "sensors/app_ports.hpp"
#include "sensors/cache.hpp"
#include "sensors/manager.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/sensor_change_sender.hpp"
#include "tray/tray.hpp"

#include "base/runtime/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace varn {

using base::err;
using base::Result;
using base::Unit;

namespace {

// The log folder is created when missing; any failure here fails the build of the application.
Result<Unit> configure_log_outputs() {
  auto folders = base::os::make_known_folders();
  auto dir = base::os::app_log_dir(*folders, config::kIdentifier);
  if (!dir) return err("cannot resolve the log folder: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("cannot create the log folder: " + ec.message());
  return base::log::configure(base::log::log_config_from_environment(*dir), base::log::native_log_file_system());
}

// What sign-in, session recovery and managed activation talk to, made once: the platform's
// credential entry, device id, policy and process runner, and the process's two guards.
struct AuthParts {
  auth::SigninDeps signin;
  std::shared_ptr<auth::SessionDeps> session;
  std::shared_ptr<mdm::ActivationDeps> activation;
};

AuthParts make_auth_parts(const korvel::AppHandle& app, std::shared_ptr<net::HttpClient> http,
                          std::shared_ptr<const auth::RefreshTokenStore> tokens,
                          std::shared_ptr<base::os::DeviceIdSource> device,
                          std::shared_ptr<auth::TokenProvider> provider) {
  auth::SigninDeps signin{std::move(http), tokens, std::move(device), provider, app.state<auth::PkceState>()};
  auto activation = std::make_shared<mdm::ActivationDeps>(mdm::ActivationDeps{
      signin,
      mdm::make_platform_policy_source(),
      [] { return mdm::locate_broker_helper(); },
      mdm::make_platform_process_runner(),
      [](const korvel::AppHandle& handle) { return mdm::client_config_cache_path(handle); },
      base::RealClock::instance(),
      mdm::activation_flight()});
  auto session = std::make_shared<auth::SessionDeps>(
      auth::SessionDeps{tokens, provider, auth::recovery_flight(), mdm::managed_reactivation(*activation)});
  return {std::move(signin), std::move(session), std::move(activation)};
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
  if (!options.setup)
    options.setup = [ports = std::move(options.ports)](const korvel::AppHandle& app) { return setup(app, ports); };
  builder.invoke_handler(dispatch_command).setup(std::move(options.setup));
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

Result<Unit> setup(const korvel::AppHandle& app, const SetupPorts& ports) {
  auto tray_pictures = tray::TrayPicturesCheck::start();  // decoded beside the steps up to the tray
  // One proxy state for every request, decided with the process environment and the desktop's
  // settings.
  auto proxy = net::make_backend_proxy_state(net::process_environment(), net::make_system_proxy_source);
  net::spawn_thread_proxy_warmup(proxy);
  const net::HttpClientDeps http_deps{net::make_platform_transport, proxy};

  // A credential-store failure counts as signed out, silently; a locked keyring is asked off
  // the loop and counts as signed in.
  auto credentials = std::make_shared<const auth::RefreshTokenStore>(
      auth::make_platform_credential_store(auth::kCredentialService, auth::kCredentialAccount));
  auto stored = std::make_shared<auth::StoredSignIn>(auth::read_stored_sign_in(credentials));
  app.manage(stored);
  const bool signed_in = stored->signed_in;

  std::shared_ptr<base::os::DeviceIdSource> device = base::os::make_device_id_source();
  auto device_id = device->read_device_id();
  if (!device_id) base::fatal(std::string(kDeviceIdRequiredMessage) + device_id.error());

  // The sign-in requests and the token refresh have a client of their own; the data calls
  // go through the ApiClient's.
  auto signin_http = net::build_http_client(http_deps);
  if (!signin_http) base::fatal("cannot build the HTTP client: " + signin_http.error());
  std::shared_ptr<net::HttpClient> signin_client = std::move(signin_http).value();
  auto tokens = std::make_shared<auth::TokenProvider>(
      *device_id, signed_in, auth::TokenProviderDeps{credentials, [signin_client] { return signin_client; }});
  app.manage(tokens);
  auto http = net::build_http_client(http_deps);
  if (!http) base::fatal("cannot build the HTTP client: " + http.error());
  app.manage(std::make_shared<api::ApiClient>(std::move(*http), tokens));
  auto parts = make_auth_parts(app, signin_client, credentials, device, tokens);
  // The dispatcher's rows take them from here.
  app.manage(std::make_shared<auth::SigninDeps>(parts.signin));
  app.manage(parts.session);
  app.manage(parts.activation);

  auto [sensor_tx, sensor_rx] = base::Channel<sensors::SensorEvent>::create();
  app.manage(std::make_shared<sensors::SensorChangeSender>(sensors::SensorChangeSender{std::move(sensor_tx)}));
  // Started before the sensors, so their first readings wait in the channel for the pipeline.
  app.manage(std::make_shared<activity::ActivityReporting>(
      activity::start_activity_reporting(app, app.state<api::ApiClient>(), std::move(sensor_rx),
                                         [app, session = parts.session] {
                                           return auth::invalidate_session(app, *session);
                                         })));

  std::vector<std::unique_ptr<sensors::Sensor>> list;
  list.push_back(sensors::make_monitor_sensor(sensors::make_display_port(), sensors::make_display_change_source()));
  list.push_back(std::make_unique<sensors::NetworkSensor>(sensors::NetworkSensorDeps::with_ports(
      sensors::make_network_tables(), sensors::make_network_change_source(),
      [proxy] { net::spawn_thread_proxy_refresh(proxy); }, sensors::name_current_thread)));
  auto manager = std::make_shared<sensors::SensorManager>(std::move(list));
  manager->start_all(std::make_shared<sensors::AppSensorHost>(app));
  app.manage(manager);  // lives, with its sensors, as long as the application
  const bool running = manager->any_running();

  auto tray_auth = tokens->subscribe_auth_state();
  auto pictures = tray_pictures.wait();
  if (!pictures) return err(pictures.error());
  auto shared_pictures = std::move(*pictures);

  // Silent managed activation: policy present and the broker helper found.
  const bool activating = mdm::managed_activation_available(*parts.activation);
  auto icon = tray::build_tray_icon(
      app, *shared_pictures, {.running = running, .signed_in = signed_in, .activating = activating}, show_main_window);
  if (!icon) return err(icon.error());
  tray::tray_update_task({app, std::move(tray_auth), running, activating, shared_pictures});

  // Before anything can be shown: Windows drops the toasts of an unregistered program without
  // an error, so the reminder and the booking notices would vanish while reported as shown.
  if (auto* notifications = dynamic_cast<korvel::NotificationPlugin*>(app.plugin("notification"))) {
    if (auto r = notifications->register_sender(config::notification_icon_png()); !r)
      base::log::warn(kShellLogTarget, "Failed to register the notification sender: {}", r.error());
  }

  // Every sign-in takes back what is still shown: the reminder the first time, the booking
  // notices of an earlier session after a sign-out.
  login_prompt::LoginPromptDeps prompt{ports.reminder ? ports.reminder : login_prompt::make_platform_reminder(),
                                       [app] { return app.close_notifications(); }};
  const bool remind = !signed_in && !activating;
  if (activating && !signed_in) mdm::startup_activation_task(app, *parts.activation);
  if (remind) login_prompt::show_login_prompt(*prompt.reminder);
  login_prompt::login_prompt_task(std::move(prompt), tokens->subscribe_auth_state());
  if (remind) show_main_window_later(app);

  if (auto* deep_link = dynamic_cast<korvel::DeepLinkPlugin*>(app.plugin("deep-link"))) {
    if (auto r = deep_link->register_all(); !r)
      base::log::warn(kShellLogTarget, "Failed to register deep-link schemes: {}", r.error());
  }
  deeplink::listen_for_deep_links(
      app, [signin = parts.signin](const korvel::AppHandle& handle, std::vector<std::string> links) {
        auth::start_auth_callback_task(handle, signin, std::move(links));
      });
  return Unit{};
}

void log_task_errors(base::TaskRuntime& runtime) {
  runtime.set_error_reporter([](std::string_view task, std::optional<std::string_view> what) {
    if (what) {
      base::log::error(kRuntimeLogTarget, "task {} ended by an exception: {}", task, *what);
    } else {
      base::log::error(kRuntimeLogTarget, "task {} ended by an unknown exception", task);
    }
  });
}

void run() {
  log_task_errors(base::TaskRuntime::global());
  auto builder = make_builder(StartOptions{make_desktop_backend(), {}, {}});
  auto app = builder.build(config::build_app_context(web_assets()));
  if (!app) base::fatal(std::string(kBuildFailedMessage) + ": " + app.error());
  int code = app->run(on_run_event);
  // Only a restart ends the loop; threads may still run, so no static destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace varn
