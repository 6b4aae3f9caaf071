#include "mdm/activation.hpp"

#include "auth/http.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/text/log_escape.hpp"
#include "mdm/client_config.hpp"

namespace varn::mdm {

using base::err;
using base::Result;
using base::Unit;

namespace {

constexpr const char* kLogTarget = "korvel_app_lib";

struct MdmConfigResponse {
  std::string microsoftClientId;
};

Result<std::string> resolve_client_id(const korvel::AppHandle& app, const ActivationDeps& deps) {
  const base::Clock& clock = deps.clock;
  auto path = deps.cache_path(app);
  std::optional<CachedClientConfig> cached;
  if (path) cached = load_cached_client_config(*path);
  if (cached && is_fresh(*cached, clock.utc_now())) return cached->microsoftClientId;

  static const auto schema = base::json::record<MdmConfigResponse>(
      "MdmConfigResponse", base::json::field("microsoftClientId", &MdmConfigResponse::microsoftClientId));
  const net::HttpClient& client = *deps.signin.http;
  net::HttpRequest request{"GET", client.url(kMdmConfigPath), {}, std::nullopt};
  auto answer = auth::send_and_decode(client, request, "MDM config fetch", schema);
  if (answer) {
    if (answer->microsoftClientId.empty()) return err("sensors-api returned an empty Microsoft client id");
    if (path) save_cached_client_config(*path, answer->microsoftClientId, clock);
    return std::move(answer->microsoftClientId);
  }
  // The service is out of reach: an older identifier is better than none.
  if (cached && !cached->microsoftClientId.empty()) return cached->microsoftClientId;
  return err("Could not resolve Microsoft client id (no cached value): " + answer.error().to_text());
}

Result<Unit> activate_once(const korvel::AppHandle& app, const ActivationDeps& deps) {
  if (!deps.locate_helper()) {
    return err("Managed activation unavailable: this build does not bundle the MSAL broker sidecar");
  }
  const auto mode = deps.policy->read_auth_mode_policy();
  if (!mode) return err("Not a managed deployment — no MDM policy present");

  auto client_id = resolve_client_id(app, deps);
  if (!client_id) return err(client_id.error());
  auto token = run_broker_helper(*client_id,
                                 BrokerHelperDeps{deps.helper_runner.get(), kBrokerHelperLimit, deps.locate_helper});
  if (!token) return err(token.error());
  auto device_id = auth::signin_device_id(deps.signin);
  if (!device_id) return err(device_id.error());

  base::json::Json body = base::json::Json::object();
  body["entraToken"] = *token;
  body["deviceId"] = *device_id;
  body["authMode"] = auth_mode_text(*mode);
  const net::HttpClient& client = *deps.signin.http;
  net::HttpRequest request{
      "POST", client.url(kMdmActivatePath), {{"Content-Type", "application/json"}}, base::json::write(body)};
  auto answer = auth::send_and_decode(client, request, "MDM activation", auth::exchange_code_response_schema());
  if (!answer) return err(answer.error().to_text());
  return auth::complete_sign_in(app, deps.signin, answer->refreshToken);
}

}  // namespace

Result<Unit> activate_managed_device(const korvel::AppHandle& app, const ActivationDeps& deps) {
  return deps.activation_flight->run([&] { return activate_once(app, deps); });
}

void startup_activation_task(const korvel::AppHandle& app, ActivationDeps deps,
                             std::function<void(const Result<Unit>&)> on_end) {
  deps.signin.runtime.spawn("startup_activation_task", [app, deps = std::move(deps), on_end = std::move(on_end)] {
    auto outcome = activate_managed_device(app, deps);
    if (!outcome) {
      base::log::error(kLogTarget, "MDM activation failed: {}", base::text::escape_for_log(outcome.error()));
      (void)app.emit(auth::kAuthErrorEvent, outcome.error());
    }
    if (on_end) on_end(outcome);
  });
}

ManagedStart look_at_managed_start(const ActivationDeps& deps) {
  ManagedStart start;
  start.mode = deps.policy->read_auth_mode_policy();
  start.policy_where = deps.policy->where();
  auto helper = deps.locate_helper();
  if (helper)
    start.helper = std::move(helper).value();
  else
    start.helper_missing = helper.error();
  if (start.mode && !start.helper) {
    base::log::warn(kMdmLogTarget,
                    "The managed-device policy asks for {} sign-in, but {}; users sign in through the browser",
                    auth_mode_text(*start.mode), base::text::escape_for_log(start.helper_missing));
  }
  return start;
}

namespace {

void report_managed_start(const ManagedStart& start, std::string_view outcome) {
  const std::string helper = start.helper ? start.helper->string() : "none (" + start.helper_missing + ")";
  base::log::info(kMdmLogTarget, "Managed sign-in: mode {}, helper {}: {}",
                  start.mode ? auth_mode_text(*start.mode) : "none", base::text::escape_for_log(helper),
                  base::text::escape_for_log(outcome));
}

}  // namespace

void start_managed_sign_in(const korvel::AppHandle& app, const ActivationDeps& deps, const ManagedStart& start,
                           bool signed_in) {
  if (!start.mode) {
    const std::string where = start.policy_where.empty() ? "" : " at " + start.policy_where;
    return report_managed_start(start, "off, no usable managed-device policy" + where);
  }
  if (!start.helper) return report_managed_start(start, "off, no broker helper");
  if (signed_in) return report_managed_start(start, "not needed, signed in already");
  startup_activation_task(app, deps, [start](const Result<Unit>& outcome) {
    report_managed_start(start, outcome ? std::string("activated") : "not activated: " + outcome.error());
  });
}

bool managed_activation_available(const ActivationDeps& deps) {
  return deps.policy->read_auth_mode_policy() && deps.locate_helper();
}

auth::ManagedReactivation managed_reactivation(ActivationDeps deps) {
  return [deps = std::move(deps)](const korvel::AppHandle& app) -> std::optional<Result<Unit>> {
    if (!managed_activation_available(deps)) return std::nullopt;
    return activate_managed_device(app, deps);
  };
}

Result<korvel::Json> get_mdm_enrollment(const ActivationDeps& deps) {
  bool managed = false;
  std::optional<MdmAuthMode> mode;
  if (managed_activation_available(deps)) {
    managed = true;
    mode = deps.policy->read_auth_mode_policy();
  }
  auto stored = deps.signin.refresh_tokens->load_refresh_token();
  if (!stored) return err(stored.error());
  korvel::Json reply = korvel::Json::object();
  reply["managed"] = managed;
  reply["enrolled"] = stored->has_value();
  reply["authMode"] = mode ? korvel::Json(auth_mode_text(*mode)) : korvel::Json(nullptr);
  return reply;
}

void get_mdm_enrollment_command(korvel::Invocation& call, const ActivationDeps& deps) {
  call.resolver().respond(get_mdm_enrollment(deps));
}

void retry_activation_command(korvel::Invocation& call, const ActivationDeps& deps) {
  auto outcome = activate_managed_device(call.app(), deps);
  if (!outcome) return (void)call.resolver().reject(outcome.error());
  call.resolver().resolve(nullptr);
}

}  // namespace varn::mdm
