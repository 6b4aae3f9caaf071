#include "mdm/activation.hpp"

#include "auth/http.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "auth/token_provider.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "logging/log.hpp"
#include "mdm/client_config.hpp"
#include "runtime/single_flight.hpp"
#include "runtime/task_runtime.hpp"
#include "text/log_escape.hpp"

#include <mutex>

namespace varn::mdm {
namespace {

constexpr const char* kLogTarget = "korvel_app_lib";

std::mutex g_mutex;
ActivationEnvironment g_env;

ActivationEnvironment environment() {
  std::lock_guard lock(g_mutex);
  return g_env;
}

struct MdmConfigResponse {
  std::string microsoftClientId;
};

Result<std::filesystem::path> locate(const ActivationEnvironment& env) {
  return env.locate_helper ? env.locate_helper() : locate_broker_helper();
}

Result<std::string> resolve_client_id(const korvel::AppHandle& app, const ActivationEnvironment& env,
                                      const Clock& clock) {
  auto path = env.cache_path ? env.cache_path(app) : client_config_cache_path(app);
  std::optional<CachedClientConfig> cached;
  if (path) cached = load_cached_client_config(*path);
  if (cached && is_fresh(*cached, clock.utc_now())) return cached->microsoftClientId;

  static const auto schema = json::record<MdmConfigResponse>(
      "MdmConfigResponse", json::field("microsoftClientId", &MdmConfigResponse::microsoftClientId));
  auto client = auth::signin_client();
  net::HttpRequest request{"GET", client->url(kMdmConfigPath), {}, std::nullopt};
  auto answer = auth::send_and_decode(*client, request, "MDM config fetch", schema);
  if (answer) {
    if (answer->microsoftClientId.empty()) return err("sensors-api returned an empty Microsoft client id");
    if (path) save_cached_client_config(*path, answer->microsoftClientId, clock);
    return std::move(answer->microsoftClientId);
  }
  // The service is out of reach: an older identifier is better than none.
  if (cached && !cached->microsoftClientId.empty()) return cached->microsoftClientId;
  return err("Could not resolve Microsoft client id (no cached value): " + answer.error().to_text());
}

Result<Unit> activate_once(const korvel::AppHandle& app) {
  const ActivationEnvironment env = environment();
  const Clock& clock = env.clock ? *env.clock : RealClock::instance();
  if (!locate(env)) return err("Managed activation unavailable: this build does not bundle the MSAL broker sidecar");
  const auto mode = read_auth_mode_policy();
  if (!mode) return err("Not a managed deployment — no MDM policy present");

  auto client_id = resolve_client_id(app, env, clock);
  if (!client_id) return err(client_id.error());
  auto token = env.run_helper ? env.run_helper(*client_id) : run_broker_helper(*client_id);
  if (!token) return err(token.error());
  auto device_id = auth::signin_device_id();
  if (!device_id) return err(device_id.error());

  json::Json body = json::Json::object();
  body["entraToken"] = *token;
  body["deviceId"] = *device_id;
  body["authMode"] = auth_mode_text(*mode);
  auto client = auth::signin_client();
  net::HttpRequest request{"POST", client->url(kMdmActivatePath), {{"Content-Type", "application/json"}},
                           json::write(body)};
  auto answer = auth::send_and_decode(*client, request, "MDM activation", auth::exchange_code_response_schema());
  if (!answer) return err(answer.error().to_text());
  if (auto saved = auth::save_refresh_token(answer->refreshToken); !saved) return err(saved.error());
  if (auto provider = app.try_state<auth::TokenProvider>()) provider->set_auth_state(true);
  if (auto emitted = app.emit(auth::kAuthCompletedEvent, nullptr); !emitted) {
    return err("Failed to emit auth-completed: " + emitted.error());
  }
  return Unit{};
}

}  // namespace

void install_activation_environment(ActivationEnvironment env) {
  std::lock_guard lock(g_mutex);
  g_env = std::move(env);
}

Result<Unit> activate_managed_device(const korvel::AppHandle& app) {
  return activation_flight().run([&] { return activate_once(app); });
}

void startup_activation_task(const korvel::AppHandle& app) {
  TaskRuntime::global().spawn("startup_activation_task", [app] {
    auto outcome = activate_managed_device(app);
    if (outcome) return;
    logging::error(kLogTarget, "MDM activation failed: {}", text::escape_for_log(outcome.error()));
    (void)app.emit(auth::kAuthErrorEvent, outcome.error());
  });
}

bool managed_activation_available() { return read_auth_mode_policy() && locate(environment()); }

void install_managed_reactivation() {
  auth::set_managed_reactivation([](const korvel::AppHandle& app) -> std::optional<Result<Unit>> {
    if (!read_auth_mode_policy() || !locate(environment())) return std::nullopt;
    return activate_managed_device(app);
  });
}

Result<korvel::Json> get_mdm_enrollment() {
  bool managed = false;
  std::optional<MdmAuthMode> mode;
  if (read_auth_mode_policy() && locate(environment())) {
    managed = true;
    mode = read_auth_mode_policy();
  }
  auto stored = auth::load_refresh_token();
  if (!stored) return err(stored.error());
  korvel::Json reply = korvel::Json::object();
  reply["managed"] = managed;
  reply["enrolled"] = stored->has_value();
  reply["authMode"] = mode ? korvel::Json(auth_mode_text(*mode)) : korvel::Json(nullptr);
  return reply;
}

void get_mdm_enrollment_command(korvel::Invocation& call) { call.resolver().respond(get_mdm_enrollment()); }

void retry_activation_command(korvel::Invocation& call) {
  auto outcome = activate_managed_device(call.app());
  if (!outcome) return (void)call.resolver().reject(outcome.error());
  call.resolver().resolve(nullptr);
}

}  // namespace varn::mdm
