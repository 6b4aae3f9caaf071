#include "app/lib.hpp"

#include "activity/activity_log.hpp"
#include "activity/app_ports.hpp"
#include "activity/detected_office.hpp"
#include "activity/presence_log.hpp"
#include "api/client.hpp"
#include "app/commands.hpp"
#include "app/deep_link_event.hpp"
#include "app/main_window.hpp"
#include "auth/pkce_state.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "auth/stored_sign_in.hpp"
#include "auth/token_provider.hpp"
#include "config/identity.hpp"
#include "login_prompt/login_prompt.hpp"
#include "mdm/activation.hpp"
#include "mdm/client_config.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "sensors/app_ports.hpp"
#include "sensors/cache.hpp"
#include "sensors/manager.hpp"
#include "sensors/monitor/sensor.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/sensor_change_sender.hpp"
#include "tray/tray.hpp"

#include <korvel/app.hpp>
#include <korvel/plugins.hpp>

#include "base/logging/log.hpp"
#include "base/logging/service.hpp"
#include "base/os/app_folders.hpp"
#include "base/os/device_id.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/fatal.hpp"
#include "base/runtime/watch.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace varn {

using base::err;
using base::Result;
using base::Unit;

namespace {

// The log folder is created when missing. A log that cannot be kept never ends a launch (a second
// launch still has to hand its link over): its records go to the standard error stream and the
// page instead, after one line saying why.
Result<Unit> configure_log_outputs() {
  auto folders = base::os::make_known_folders();
  auto dir = base::os::app_log_dir(*folders, config::kIdentifier);
  std::string why;
  if (!dir) {
    why = "cannot resolve the log folder: " + dir.error();
  } else {
    // The user's own folder may be reached through links; ours below it never are.
    auto configured = base::log::configure(
        base::log::log_config_from_environment(*dir, kLogFileStem, kLogLevelVariable),
        base::log::native_log_file_system(folders->local_app_data().value()));
    if (configured) return Unit{};
    why = configured.error();
  }
  base::log::use_standard_error(base::log::log_level_from_environment(kLogLevelVariable));
  base::log::error(kShellLogTarget, "The log file cannot be used, so records go to the standard error stream: {}", why);
  return Unit{};
}

// One proxy state for every request, decided with the process environment and the desktop's
// settings; its first resolution runs on a thread of its own while setup goes on.
std::shared_ptr<net::BackendProxyState> start_proxy_warmup(const PlatformAdapters& platform) {
  auto proxy = net::make_backend_proxy_state(platform.environment, platform.system_proxy);
  net::spawn_thread_proxy_warmup(proxy);
  return proxy;
}

struct StoredSession {
  std::shared_ptr<const auth::RefreshTokenStore> refresh_tokens;
  bool signed_in = false;
};

// A credential-store failure counts as signed out, silently; a locked keyring is asked off
// the loop and counts as signed in. The read the process started is joined here.
StoredSession read_stored_session(const korvel::AppHandle& app, const PlatformAdapters& platform) {
  auto refresh_tokens = platform.stored_presence->refresh_tokens();
  auto stored = std::make_shared<auth::StoredSignIn>(auth::read_stored_sign_in(*platform.stored_presence));
  app.manage(stored);
  return {std::move(refresh_tokens), stored->signed_in};
}

struct DeviceId {
  std::shared_ptr<base::os::DeviceIdSource> source;  // read afresh by each sign-in request
  std::string id;                                    // what every token refresh sends
};

DeviceId read_device_id(const PlatformAdapters& platform) {
  std::shared_ptr<base::os::DeviceIdSource> source = platform.device_id;
  auto id = source->read_device_id();
  if (!id) base::fatal(std::string(kDeviceIdRequiredMessage) + id.error());
  return {std::move(source), std::move(id).value()};
}

// The sign-in requests and the token refresh have a client of their own; the data calls go
// through the ApiClient's.
struct HttpClients {
  std::shared_ptr<net::HttpClient> shared_http_client;
  std::shared_ptr<net::HttpClient> data;
};

std::shared_ptr<net::HttpClient> build_http_client_or_end(const net::HttpClientDeps& deps) {
  auto client = net::build_http_client(deps);
  if (!client) base::fatal("cannot build the HTTP client: " + client.error());
  return std::move(client).value();
}

HttpClients make_http_clients(const PlatformAdapters& platform, const std::shared_ptr<net::BackendProxyState>& proxy) {
  const net::HttpClientDeps deps{platform.transport, proxy};
  auto shared_http_client = build_http_client_or_end(deps);
  return {std::move(shared_http_client), build_http_client_or_end(deps)};
}

// What sign-in, session recovery and managed activation talk to, made once: the platform's
// credential entry, device id, policy and process runner, and the process's two guards.
struct AuthDeps {
  auth::SigninDeps signin;
  std::shared_ptr<auth::SessionDeps> session;
  std::shared_ptr<mdm::ActivationDeps> activation;
};

AuthDeps make_auth_deps(const SetupDeps& deps, const SharedState& shared, std::shared_ptr<net::HttpClient> http,
                        std::shared_ptr<const auth::RefreshTokenStore> refresh_tokens,
                        std::shared_ptr<base::os::DeviceIdSource> device,
                        std::shared_ptr<auth::TokenProvider> token_provider) {
  auth::SigninDeps signin{std::move(http), refresh_tokens, std::move(device),
                          token_provider,  shared.pkce,    *deps.platform.runtime};
  auto activation = std::make_shared<mdm::ActivationDeps>(
      mdm::ActivationDeps{signin, deps.platform.policy, deps.platform.locate_helper, deps.platform.helper_runner,
                          [](const korvel::AppHandle& handle) { return mdm::client_config_cache_path(handle); },
                          *deps.platform.clock, std::make_shared<base::SingleFlight<Unit>>()});
  auto session = std::make_shared<auth::SessionDeps>(
      auth::SessionDeps{std::move(refresh_tokens), std::move(token_provider),
                        std::make_shared<base::SingleFlight<Unit>>(), mdm::managed_reactivation(*activation)});
  return {std::move(signin), std::move(session), std::move(activation)};
}

// The signed-in session and what talks to the service; later steps take what they need here.
struct Session {
  std::shared_ptr<auth::TokenProvider> token_provider;
  std::shared_ptr<api::ApiClient> api;
  AuthDeps auth;
};

Session make_session(const korvel::AppHandle& app, const SetupDeps& deps, const SharedState& shared,
                     HttpClients clients, const StoredSession& stored, DeviceId device) {
  auto token_provider = auth::token_provider_new(
      device.id, stored.signed_in,
      auth::TokenProviderDeps{stored.refresh_tokens, [client = clients.shared_http_client] { return client; }});
  app.manage(token_provider);
  auto api = std::make_shared<api::ApiClient>(std::move(clients.data), token_provider);
  app.manage(api);
  auto auth = make_auth_deps(deps, shared, std::move(clients.shared_http_client), stored.refresh_tokens,
                             std::move(device.source), token_provider);
  // The dispatcher's rows take them from here.
  app.manage(std::make_shared<auth::SigninDeps>(auth.signin));
  app.manage(auth.session);
  app.manage(auth.activation);
  return {std::move(token_provider), std::move(api), std::move(auth)};
}

// Started before the sensors, so their first readings wait in the channel for the pipeline;
// the channel's sending side is theirs.
std::shared_ptr<sensors::SensorChangeSender> start_activity(const korvel::AppHandle& app, const SetupDeps& deps,
                                                            const SharedState& shared, const Session& session) {
  auto [sensor_tx, sensor_rx] = base::Channel<sensors::SensorEvent>::create();
  auto sender = std::make_shared<sensors::SensorChangeSender>(sensors::SensorChangeSender{std::move(sensor_tx)});
  app.manage(sender);
  auto recovery = [app, session_deps = session.auth.session] { return auth::invalidate_session(app, *session_deps); };
  activity::ActivityReportingDeps reporting;
  reporting.clock = deps.platform.clock;
  reporting.runtime = deps.platform.runtime;
  activity::ActivityStores stores{shared.activity_log, shared.presence_log, shared.detected_office,
                                  shared.network_cache, shared.monitor_cache};
  app.manage(std::make_shared<activity::ActivityReporting>(activity::start_activity_reporting(
      app, session.api, std::move(sensor_rx), std::move(recovery), std::move(stores), std::move(reporting))));
  return sender;
}

// Each sensor takes its first reading while it starts; whether any runs is the tray's to say.
bool start_sensors(const korvel::AppHandle& app, const PlatformAdapters& platform, const SharedState& shared,
                   std::shared_ptr<sensors::SensorChangeSender> sender,
                   const std::shared_ptr<net::BackendProxyState>& proxy) {
  std::vector<std::unique_ptr<sensors::Sensor>> list;
  list.push_back(sensors::make_monitor_sensor(platform.display, platform.display_changes));
  list.push_back(std::make_unique<sensors::NetworkSensor>(sensors::NetworkSensorDeps::with_ports(
      platform.network_tables, platform.network_changes, [proxy] { net::spawn_thread_proxy_refresh(proxy); },
      platform.name_thread)));
  auto manager = std::make_shared<sensors::SensorManager>(std::move(list));
  manager->start_all(std::make_shared<sensors::AppSensorHost>(
      app, sensors::SensorHostStores{shared.monitor_cache, shared.network_cache, std::move(sender)}));
  app.manage(manager);  // lives, with its sensors, as long as the application
  return manager->any_running();
}

// The icon for the start-up flags; only changes of the signed-in state after this rebuild it.
Result<Unit> start_tray(const korvel::AppHandle& app, const SetupDeps& deps,
                        base::WatchReceiver<auth::AuthState> auth_state,
                        std::shared_ptr<const tray::TrayPictures> pictures, const tray::TrayFlags& flags) {
  auto icon = tray::build_tray_icon(app, *pictures, flags, show_main_window);
  if (!icon) return err(icon.error());
  tray::tray_update_task({app, std::move(auth_state), flags.running, flags.activating, std::move(pictures)},
                         *deps.platform.runtime, *deps.platform.clock);
  return Unit{};
}

// Before anything can be shown: Windows drops the toasts of an unregistered program without
// an error, so the reminder and the booking notices would vanish while reported as shown.
void register_notification_sender(const korvel::AppHandle& app) {
  auto* notifications = dynamic_cast<korvel::NotificationPlugin*>(app.plugin("notification"));
  if (!notifications) return;
  if (auto r = notifications->register_sender(config::notification_icon_png()); !r)
    base::log::warn(kShellLogTarget, "Failed to register the notification sender: {}", r.error());
}

// Silent activation on a managed computer, else the reminder and the window while nobody is
// signed in. Every sign-in takes back what is still shown: the reminder the first time, the
// booking notices of an earlier session after a sign-out.
void start_sign_in_flow(const korvel::AppHandle& app, const SetupDeps& deps, const Session& session,
                        const tray::TrayFlags& flags, const mdm::ManagedStart& managed) {
  login_prompt::LoginPromptDeps prompt{deps.platform.make_reminder(), [app] { return app.close_notifications(); }};
  const bool remind = !flags.signed_in && !flags.activating;
  mdm::start_managed_sign_in(app, *session.auth.activation, managed, flags.signed_in);
  if (remind) login_prompt::show_login_prompt(*prompt.reminder);
  login_prompt::login_prompt_task(std::move(prompt), session.token_provider->subscribe_auth_state(),
                                  *deps.platform.runtime, *deps.platform.clock);
  if (remind) show_main_window_later(app, *deps.platform.runtime, *deps.platform.clock);
}

// Each announced link of the program's scheme starts a sign-in completion.
void listen_for_sign_in_links(const korvel::AppHandle& app, const auth::SigninDeps& signin) {
  if (auto* deep_link = dynamic_cast<korvel::DeepLinkPlugin*>(app.plugin("deep-link"))) {
    if (auto r = deep_link->register_all(); !r)
      base::log::warn(kShellLogTarget, "Failed to register deep-link schemes: {}", r.error());
  }
  deeplink::listen_for_deep_links(app, [signin](const korvel::AppHandle& handle, std::vector<std::string> links) {
    auth::start_auth_callback_task(handle, signin, std::move(links));
  });
}

}  // namespace

std::shared_ptr<korvel::LogPlugin> build_log_plugin(std::function<Result<Unit>()> configure_logging) {
  if (!configure_logging) configure_logging = configure_log_outputs;
  return std::make_shared<korvel::LogPlugin>(std::move(configure_logging), /*to_pages=*/true);
}

korvel::Builder make_builder(StartDeps deps) {
  korvel::Builder builder;
  builder.plugin(build_log_plugin(std::move(deps.configure_logging)))
      .plugin(std::make_shared<korvel::OpenerPlugin>())
      .plugin(std::make_shared<korvel::SingleInstancePlugin>(on_second_instance))
      .plugin(std::make_shared<korvel::DeepLinkPlugin>())
      .plugin(std::make_shared<korvel::NotificationPlugin>());
  SharedState shared;
  builder.manage(shared.monitor_cache)
      .manage(shared.network_cache)
      .manage(shared.pkce)
      .manage(shared.activity_log)
      .manage(shared.detected_office)
      .manage(shared.presence_log);
  // The async commands run on the program's runtime, which outlives the application.
  builder.invoke_handler(command_handler(*deps.setup_deps.platform.runtime));
  if (!deps.setup)
    deps.setup = [setup_deps = std::move(deps.setup_deps), shared](const korvel::AppHandle& app) {
      return setup(app, setup_deps, shared);
    };
  builder.setup(std::move(deps.setup));
  builder.backend(std::move(deps.backend));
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

Result<Unit> setup(const korvel::AppHandle& app, const SetupDeps& deps, const SharedState& shared) {
  // Decoded beside the steps up to the tray.
  auto tray_pictures = deps.tray_pictures ? deps.tray_pictures
                                          : std::make_shared<tray::TrayPicturesCheck>(tray::TrayPicturesCheck::start());
  auto proxy = start_proxy_warmup(deps.platform);
  const StoredSession stored = read_stored_session(app, deps.platform);
  DeviceId device = read_device_id(deps.platform);
  const Session session = make_session(app, deps, shared, make_http_clients(deps.platform, proxy), stored,
                                       std::move(device));
  auto sensor_changes = start_activity(app, deps, shared, session);
  const bool running = start_sensors(app, deps.platform, shared, std::move(sensor_changes), proxy);

  auto tray_auth = session.token_provider->subscribe_auth_state();
  auto pictures = tray_pictures->wait();
  if (!pictures) return err(pictures.error());
  // Silent managed activation: policy present and the broker helper found.
  const mdm::ManagedStart managed = mdm::look_at_managed_start(*session.auth.activation);
  const tray::TrayFlags flags{.running = running, .signed_in = stored.signed_in, .activating = managed.applies()};
  if (auto tray = start_tray(app, deps, std::move(tray_auth), std::move(*pictures), flags); !tray) return tray;

  register_notification_sender(app);
  start_sign_in_flow(app, deps, session, flags, managed);
  listen_for_sign_in_links(app, session.auth.signin);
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
  base::TaskRuntime& runtime = base::TaskRuntime::global();
  log_task_errors(runtime);
  // The longest steps before the tray: they run beside the toolkit's set-up from here on.
  SetupDeps setup_deps;
  // The credential read begins first, with the platform's adapters.
  setup_deps.platform = make_platform_adapters(runtime);
  // The pictures too: the signed-out one is inflated at full size and averaged down, about 7 ms.
  setup_deps.tray_pictures = std::make_shared<tray::TrayPicturesCheck>(tray::TrayPicturesCheck::start());
  auto builder = make_builder(StartDeps{make_desktop_backend(), {}, {}, std::move(setup_deps)});
  auto app = builder.build(config::build_app_context(web_assets()));
  if (!app) base::fatal(std::string(kBuildFailedMessage) + ": " + app.error());
  int code = app->run(on_run_event);
  // Only a restart, or Windows closing the program for an installer, ends the loop; every log
  // record is written through already. Threads may still run, so no static destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace varn
