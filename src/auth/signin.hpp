#pragma once
// Browser sign-in: "start_oauth" asks the service for its authorisation page and opens it;
// the "plovanti-desktop://auth/callback" link that the browser sends back completes it.
//
//   start_oauth(app, deps, provider)                 null reply, or the failure text
//   handle_auth_callback(app, deps, links)           one announcement's links, one after another
//   start_auth_callback_task(app, deps, links)       the same on a detached task (the deep-link path)
//   complete_sign_in(app, deps, refresh_token)       the end of every sign-in, browser or managed
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

#include "auth/pkce.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/token_provider.hpp"
#include "base/json/read.hpp"
#include "base/os/device_id.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/task_runtime.hpp"
#include "net/http_client.hpp"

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
const base::json::Schema<ExchangeCodeResponse>& exchange_code_response_schema();

// Everything sign-in talks to, built once by the start-up code. Managed activation signs in
// through the same deps.
struct SigninDeps {
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<const RefreshTokenStore> refresh_tokens;
  std::shared_ptr<base::os::DeviceIdSource> device;  // read afresh for each request
  std::shared_ptr<TokenProvider> token_provider;
  std::shared_ptr<PkceState> pkce;  // the pending browser sign-in
  base::TaskRuntime& runtime;       // runs the callback tasks, and activation's
};

// "Failed to get device ID: {}" on failure.
base::Result<std::string> signin_device_id(const SigninDeps& deps);

// Stores the service's refresh token, marks the program signed in and tells the page
// "auth-completed"; the first failure is the outcome.
base::Result<base::Unit> complete_sign_in(const korvel::AppHandle& app, const SigninDeps& deps,
                                          const std::string& refresh_token);

// The authorisation address comes from the network, and the desktop's handler would open
// anything (files, other programs' schemes): only https, or http on a loopback host.
base::Result<base::Unit> check_browser_address(std::string_view address);

base::Result<base::Unit> start_oauth(const korvel::AppHandle& app, const SigninDeps& deps, const std::string& provider);
void handle_auth_callback(const korvel::AppHandle& app, const SigninDeps& deps, const std::vector<std::string>& links);
void start_auth_callback_task(const korvel::AppHandle& app, SigninDeps deps, std::vector<std::string> links);

// Dispatcher row (already on a task): "provider" from the page, then the deps the dispatcher
// found (or its text for why there are none).
void start_oauth_command(korvel::Invocation& call, const base::Result<std::shared_ptr<SigninDeps>>& deps);

}  // namespace varn::auth
