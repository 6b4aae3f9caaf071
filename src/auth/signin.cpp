#include "auth/signin.hpp"

#include "auth/http.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/token_provider.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/task_runtime.hpp"
#include "base/text/form.hpp"
#include "base/text/log_escape.hpp"
#include "base/text/url.hpp"

#include <optional>

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

namespace {

const base::json::Schema<AuthorizeResponse>& authorize_schema() {
  static const auto schema = base::json::record<AuthorizeResponse>(
      "AuthorizeResponse", base::json::field("authUrl", &AuthorizeResponse::authUrl));
  return schema;
}

bool is_loopback_host(const std::string& host) {
  // The parser writes IPv4 hosts in dotted form, so digits and dots alone mean an address.
  const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
  return host == "localhost" || host == "[::1]" || (ipv4 && host.starts_with("127."));
}

// The outcome of one link: nullopt when the link is not a sign-in callback at all.
std::optional<Result<Unit>> complete_link(const korvel::AppHandle& app, const SigninDeps& deps,
                                          const std::string& link) {
  auto url = base::text::parse_url(link);
  if (!url) return Result<Unit>(err("Invalid deep-link URL: " + url.error()));
  if (url->scheme() != kCallbackScheme || url->host() != std::optional<std::string>("auth") ||
      url->path() != "/callback") {
    return std::nullopt;
  }
  const auto pairs = base::text::form_urldecode(url->query().value_or(""));
  const std::string* error = nullptr;
  const std::string* description = nullptr;
  const std::string* code = nullptr;
  for (const auto& [name, value] : pairs) {
    if (name == "error" && !error) error = &value;
    if (name == "error_description" && !description) description = &value;
    if (name == "code" && !code) code = &value;
  }
  if (error) return Result<Unit>(err("Auth failed: " + (description ? *description : *error)));
  if (!code) return Result<Unit>(err("Missing 'code' parameter in auth callback URL"));

  std::optional<std::string> verifier = deps.pkce ? deps.pkce->take_pending() : std::nullopt;
  if (!verifier) return Result<Unit>(err("No pending PKCE state — unexpected or duplicate auth callback"));

  auto device_id = signin_device_id(deps);
  if (!device_id) return Result<Unit>(err(device_id.error()));

  base::json::Json body = base::json::Json::object();
  body["code"] = *code;
  body["deviceId"] = *device_id;
  body["codeVerifier"] = *verifier;
  net::HttpRequest request{
      "POST", deps.http->url(kTokenExchangePath), {{"Content-Type", "application/json"}}, base::json::write(body)};
  auto answer = send_and_decode(*deps.http, request, "Token exchange", exchange_code_response_schema());
  if (!answer) return Result<Unit>(err(answer.error().to_text()));
  return complete_sign_in(app, deps, answer->refreshToken);
}

}  // namespace

const base::json::Schema<ExchangeCodeResponse>& exchange_code_response_schema() {
  static const auto schema = base::json::record<ExchangeCodeResponse>(
      "ExchangeCodeResponse", base::json::field("refreshToken", &ExchangeCodeResponse::refreshToken));
  return schema;
}

Result<std::string> signin_device_id(const SigninDeps& deps) {
  auto id = deps.device->read_device_id();
  if (!id) return err("Failed to get device ID: " + id.error());
  return id;
}

Result<Unit> complete_sign_in(const korvel::AppHandle& app, const SigninDeps& deps, const std::string& refresh_token) {
  if (auto saved = deps.refresh_tokens->save_refresh_token(refresh_token); !saved) return err(saved.error());
  if (deps.token_provider) deps.token_provider->set_auth_state(true);
  base::log::info(kSignInLogTarget, "Signed in: the sign-in is stored");
  if (auto emitted = app.emit(kAuthCompletedEvent, nullptr); !emitted) {
    return err("Failed to emit auth-completed: " + emitted.error());
  }
  return Unit{};
}

Result<Unit> check_browser_address(std::string_view address) {
  auto url = base::text::parse_url(address);
  if (!url) return err("the sign-in address is not an absolute URL");
  const bool https = url->scheme() == "https" && url->host() && !url->host()->empty();
  const bool loopback_http = url->scheme() == "http" && url->host() && is_loopback_host(*url->host());
  if (!https && !loopback_http) return err("the sign-in address is not an https address");
  return Unit{};
}

Result<Unit> start_oauth(const korvel::AppHandle& app, const SigninDeps& deps, const std::string& provider) {
  PkcePair pair = generate_pkce_pair();
  auto device_id = signin_device_id(deps);
  if (!device_id) return err(device_id.error());

  const net::HttpClient& client = *deps.http;
  const std::string query = base::text::form_urlencode(
      {{"codeChallenge", pair.challenge}, {"provider", provider}, {"deviceId", *device_id}});
  net::HttpRequest request{"GET", client.url(kAuthorizePath) + "?" + query, {}, std::nullopt};
  auto answer = send_and_decode(client, request, "Authorize request", authorize_schema());
  if (!answer) return err(answer.error().to_text());

  deps.pkce->set_pending(std::move(pair.verifier));
  if (auto safe = check_browser_address(answer->authUrl); !safe) return err("Failed to open browser: " + safe.error());
  if (auto opened = app.open_url(answer->authUrl); !opened) return err("Failed to open browser: " + opened.error());
  return Unit{};
}

void handle_auth_callback(const korvel::AppHandle& app, const SigninDeps& deps, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    auto outcome = complete_link(app, deps, link);
    if (!outcome || outcome->ok()) continue;
    // The texts may come from whoever sent the link: one log line each, whatever they hold.
    base::log::error(kSignInLogTarget, "Auth callback error: {}", base::text::escape_for_log(outcome->error()));
    (void)app.emit("auth-error", outcome->error());
  }
}

void start_auth_callback_task(const korvel::AppHandle& app, SigninDeps deps, std::vector<std::string> links) {
  deps.runtime.spawn("handle_auth_callback", [app, deps = std::move(deps), links = std::move(links)] {
    handle_auth_callback(app, deps, links);
  });
}

void start_oauth_command(korvel::Invocation& call, const Result<std::shared_ptr<SigninDeps>>& deps) {
  auto provider = call.string_arg("provider");
  if (!provider) return (void)call.resolver().reject(provider.error());
  if (!deps) return (void)call.resolver().reject(deps.error());
  auto started = start_oauth(call.app(), **deps, *provider);
  if (!started) return (void)call.resolver().reject(started.error());
  call.resolver().resolve(nullptr);
}

}  // namespace varn::auth
