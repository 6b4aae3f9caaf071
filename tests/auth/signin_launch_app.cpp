// A small application on the GTK backend with the program's browser sign-in pieces. The first
// launch keeps running and takes control lines on its standard input; a later launch with the
// same identifier hands its command line over through the single-instance path and ends with 0.
//
// Environment: VARN_TEST_IDENTIFIER (the single-instance name), VARN_TEST_API_ORIGIN (the
// service), VARN_TEST_CREDENTIAL_SERVICE (the keyring entry's service name).
// Input lines: "start_oauth <provider>", "get_session_user", "is_authenticated"; the end of the
// input ends the process.
// Output, one JSON object a line: {"ready":true}, {"opened":url}, {"secondLaunch":[args]},
// {"event":name,"payload":value}, {"authState":{"generation":n,"signedIn":b}},
// {"reply":command,"ok":bool,"value"|"error":...}.
#include "api/client.hpp"
#include "app/deep_link_event.hpp"
#include "auth/commands.hpp"
#include "auth/pkce_state.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "auth/token_provider.hpp"
#include "base/os/device_id.hpp"
#include "base/runtime/task_runtime.hpp"
#include "config/identity.hpp"
#include "net/http_client.hpp"
#include "net/platform/platform.hpp"
#include "test_support.hpp"

#include <korvel/gtk.hpp>
#include <korvel/plugins.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using korvel::Json;
using namespace varn;

// Task threads, the input thread and main-thread callbacks all print; the lock keeps each JSON
// line whole.
std::mutex g_out_mutex;

void print_line(const Json& line) {
  std::lock_guard lock(g_out_mutex);
  // Flushed at once so the driving process sees each line as soon as it is written.
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void print_reply(const std::string& command, const base::Result<Json>& result) {
  // Success and failure give lines of the same shape with "ok" telling which key follows.
  if (result) return print_line({{"reply", command}, {"ok", true}, {"value", *result}});
  print_line({{"reply", command}, {"ok", false}, {"error", result.error()}});
}

// Every change of the signed-in state, as the program's listeners would see it.
class AuthStateEcho final : public base::StepTask {
 public:
  explicit AuthStateEcho(base::WatchReceiver<auth::AuthState> rx) : rx_(std::move(rx)) {}
  base::Step step() override {
    // Without a change the task waits for its waker; once the sender is closed it finishes.
    if (!rx_.changed()) return rx_.closed() ? base::Step::finished() : base::Step::idle();
    // Marks the state seen, so the next step reports only a newer change.
    const auto state = rx_.borrow_and_mark_seen();
    print_line({{"authState", {{"generation", state.generation}, {"signedIn", state.signed_in}}}});
    return base::Step::progress();
  }

 private:
  base::WatchReceiver<auth::AuthState> rx_;
};

// What the program's setup builds for sign-in and the session commands.
struct Deps {
  auth::SigninDeps signin;
  std::shared_ptr<auth::SessionDeps> session;
};

void run_command(const korvel::AppHandle& app, const Deps& deps, const std::string& line) {
  // Splits at the first space: "start_oauth p" gives command "start_oauth" and argument "p"; a
  // line without a space is all command with an empty argument.
  const auto space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  // On tasks, as the dispatcher runs the asynchronous commands.
  base::TaskRuntime::global().spawn(command, [app, deps, command, argument] {
    if (command == "start_oauth") {
      // Sign-in only starts here; its outcome arrives later as an event, so success replies null.
      auto started = auth::start_oauth(app, deps.signin, argument);
      print_reply(command,
                  started ? base::Result<Json>(Json(nullptr)) : base::Result<Json>(base::err(started.error())));
    } else if (command == "get_session_user") {
      print_reply(command, auth::get_session_user(app, *deps.session));
    } else if (command == "is_authenticated") {
      print_reply(command, auth::is_authenticated(*deps.signin.refresh_tokens));
    } else {
      print_reply(command, base::err("unknown control command"));
    }
  });
}

base::Result<base::Unit> setup(const korvel::AppHandle& app, const std::string& origin,
                               std::shared_ptr<const auth::RefreshTokenStore> credentials) {
  net::ClientConfig config;
  config.origin = origin;
  // Proxy settings come from the environment and the system proxy source, as in the program.
  auto proxy = net::make_backend_proxy_state(net::make_platform_environment(), net::make_platform_system_proxy_source);
  auto http = net::build_http_client({net::make_platform_transport, proxy}, config);
  if (!http) return base::err(http.error());
  std::shared_ptr<net::HttpClient> client = *http;

  std::shared_ptr<base::os::DeviceIdSource> device = base::os::make_device_id_source(varn::config::kLinuxDeviceIdApp);
  auto device_id = device->read_device_id();
  // Without a device identifier setup fails and the app does not start.
  if (!device_id) return base::err(device_id.error());
  auto stored = credentials->load_refresh_token();
  // The provider starts signed in only if a token was loaded; a load error counts as signed out.
  auto token_provider = std::make_shared<auth::TokenProvider>(
      *device_id, stored && stored->has_value(), auth::TokenProviderDeps{credentials, [client] { return client; }});
  app.manage(token_provider);
  Deps deps{auth::SigninDeps{client, credentials, device, token_provider, app.state<auth::PkceState>(),
                             base::TaskRuntime::global()},
            std::make_shared<auth::SessionDeps>(auth::SessionDeps{
                credentials, token_provider, std::make_shared<base::SingleFlight<base::Unit>>(), {}})};
  app.manage(std::make_shared<api::ApiClient>(client, token_provider));

  // The waker is attached to the receiver, so each change of state wakes the echo task.
  base::Waker waker;
  auto rx = token_provider->subscribe_auth_state();
  rx.set_waker(waker);
  base::TaskRuntime::global().spawn_task("auth state echo", std::make_unique<AuthStateEcho>(std::move(rx)), waker,
                                         base::RealClock::instance());

  for (const char* name : {"auth-completed", "auth-error"}) {
    app.listen(name, [n = std::string(name)](const Json& payload) {
      print_line({{"event", n}, {"payload", payload}});
    });
  }
  // Callback links, from the first launch or handed over by a second one, go to the sign-in
  // callback task.
  deeplink::listen_for_deep_links(
      app, [signin = deps.signin](const korvel::AppHandle& handle, std::vector<std::string> links) {
        auth::start_auth_callback_task(handle, signin, std::move(links));
      });

  // Reads commands until the input ends, then asks the main thread to exit with 0. The thread is
  // detached and the process ends through _Exit.
  std::thread([app, deps] {
    std::string line;
    while (std::getline(std::cin, line)) run_command(app, deps, line);
    app.run_on_main([app] { app.request_exit(0); });
  }).detach();
  // Printed only after the listeners and the input thread exist, so the driving process sends
  // commands after seeing it.
  print_line({{"ready", true}});
  return base::Unit{};
}

}  // namespace

int main() {
  const char* identifier = std::getenv("VARN_TEST_IDENTIFIER");
  const char* origin = std::getenv("VARN_TEST_API_ORIGIN");
  const char* service = std::getenv("VARN_TEST_CREDENTIAL_SERVICE");
  // 64 tells the driving process that its environment was incomplete.
  if (!identifier || !origin || !service) return 64;

  auto store = auth::make_platform_credential_store(service, auth::kCredentialAccount);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  // One store serves setup, the provider and the commands.
  auto credentials = std::make_shared<const auth::RefreshTokenStore>(*store);

  korvel::Builder builder;
  builder.plugin(std::make_shared<korvel::OpenerPlugin>())
      .plugin(std::make_shared<korvel::SingleInstancePlugin>(
          [](const korvel::AppHandle& app, std::vector<std::string> args, std::string) {
            // Runs in the first instance when a later launch hands over its command line.
            print_line({{"secondLaunch", args}});
            // Passes the arguments on, so a callback link given to the second launch reaches the
            // deep-link listener.
            if (auto* links = dynamic_cast<korvel::DeepLinkPlugin*>(app.plugin("deep-link")))
              links->handle_cli_arguments(args);
          }))
      .plugin(std::make_shared<korvel::DeepLinkPlugin>());
  // Managed before setup, since setup reads this state from the app.
  builder.manage(std::make_shared<auth::PkceState>());
  builder.setup([origin = std::string(origin), credentials](const korvel::AppHandle& app) {
    return setup(app, origin, credentials);
  });

  korvel::GtkBackendOptions options;
  options.app_name = "Sign-in test";
  // The browser is the test: it gets the address and plays the user's part.
  options.launch_uri = [](const std::string& uri) -> korvel::Result<korvel::Unit> {
    print_line({{"opened", uri}});
    return korvel::Unit{};
  };
  auto ctx = korvel::testing::test_context();
  ctx.config.identifier = identifier;
  // Registers the callback scheme, so links with it are handed to the deep-link plugin.
  ctx.config.plugins["deep-link"]["desktop"]["schemes"] = Json::array({auth::kCallbackScheme});
  auto app = builder.backend(korvel::make_gtk_backend(std::move(options))).build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // Blocks until exit is requested, normally when standard input ends.
  const int code = app->run([](const korvel::AppHandle&, korvel::RunEvent&) {});
  // Task threads may still run; no static destructors.
  std::fflush(nullptr);
  // _Exit skips stdio flushing, so the flush above has to come first.
  std::_Exit(code);
}
