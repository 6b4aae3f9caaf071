#pragma once
// Browser sign-in: "start_oauth" asks the service for its authorisation page and opens it;
// the "plovanti-desktop://auth/callback" link that the browser sends back completes it.
//
//   start_oauth(app, pkce, provider)          null reply, or the failure text
//   handle_auth_callback(app, links)          one announcement's links, one after another
//   start_auth_callback_task(app, links)      the same on a detached task (the deep-link path)
// Managed activation shares the connection below (client and device identifier).
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

#include "auth/pkce.hpp"
#include "json/read.hpp"
#include "net/http_client.hpp"
#include "runtime/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varn::auth {

inline constexpr const char* kAuthCompletedEvent = "auth-completed";
inline constexpr const char* kSignInLogTarget = "korvel_app_lib";
inline constexpr const char* kAuthorizePath = "/sensors/v1/auth/authorize";
inline constexpr const char* kTokenExchangePath = "/sensors/v1/auth/token";
inline constexpr const char* kCallbackScheme = "plovanti-desktop";

struct AuthorizeResponse {
  std::string authUrl;
};
struct ExchangeCodeResponse {
  std::string refreshToken;
};
const json::Schema<ExchangeCodeResponse>& exchange_code_response_schema();

// What the sign-in requests reach the service with. Tests point it at their own service;
// unset members keep the program's own (the shared HTTP client, the platform's device id).
struct SignInEnvironment {
  std::function<std::shared_ptr<net::HttpClient>()> client;
  std::function<Result<std::string>()> device_id;  // error: the reader's description
};
void install_signin_environment(SignInEnvironment environment);
std::shared_ptr<net::HttpClient> signin_client();
// "Failed to get device ID: {}" on failure.
Result<std::string> signin_device_id();

// The authorisation address comes from the network, and the desktop's handler would open
// anything (files, other programs' schemes): only https, or http on a loopback host.
Result<Unit> check_browser_address(std::string_view address);

Result<Unit> start_oauth(const korvel::AppHandle& app, PkceState& pkce, const std::string& provider);
void handle_auth_callback(const korvel::AppHandle& app, const std::vector<std::string>& links);
void start_auth_callback_task(const korvel::AppHandle& app, std::vector<std::string> links);

// Dispatcher row (already on a task): "provider" from the page, the PkceState.
void start_oauth_command(korvel::Invocation& call);

}  // namespace varn::auth
