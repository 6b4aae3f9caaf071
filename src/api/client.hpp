#pragma once
// The client of the data calls (activity, heartbeat) and the error kinds of those calls and of
// access-token retrieval.
//
//   auto token = api.token_provider()->get_access_token();          // Result<string, ApiError>
//   auto answer = api.post_json("/sensors/v1/activity", *token, body); // Result<HttpResponse, ApiError>
//   answer->status / answer->body / answer->body_error             // the caller maps statuses:
//   401 -> ApiError::unauthorized(), other non-2xx -> ApiError::other(backend_returned_text(status))
#include "base/runtime/result.hpp"
#include "net/http_client.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace varn::auth {
class TokenProvider;
}

namespace varn::api {

struct ApiError {
  // Unavailable: something on this computer the call needs cannot be used now (the credential
  // store is locked or restarting); the session stands and the call may be tried again later.
  enum class Kind { NotAuthenticated, Unauthorized, Network, Other, Unavailable };
  Kind kind = Kind::Other;
  std::string text;  // Network, Other and Unavailable
  // Other: the service answered with a status that says "not now" (408, 429, 5xx), so what the
  // call carried is worth sending again.
  bool transient = false;

  static ApiError not_authenticated() { return {Kind::NotAuthenticated, {}}; }
  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static ApiError other(std::string t, bool transient = false) { return {Kind::Other, std::move(t), transient}; }
  static ApiError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }

  // "Not authenticated", "Unauthorized", or the error's own text.
  std::string to_text() const;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// A data call that produced no answer: Network (starting a proxy re-resolution) when the
// connection failed, timed out or broke before the answer's head; Other for anything else,
// such as a URL that does not parse. The text is the failure's own line, without causes. A
// request abandoned on its cancel signal is Network too, without a re-resolution.
ApiError api_error_from_http(const net::HttpFailure& failure, const net::HttpClient& client);

// "Backend returned 503 Service Unavailable".
std::string backend_returned_text(int status);

class ApiClient {
 public:
  ApiClient(std::shared_ptr<net::HttpClient> http, std::shared_ptr<auth::TokenProvider> token_provider)
      : http_(std::move(http)), token_provider_(std::move(token_provider)) {}

  const std::shared_ptr<net::HttpClient>& http() const noexcept { return http_; }
  const std::shared_ptr<auth::TokenProvider>& token_provider() const noexcept { return token_provider_; }

  // POST of a JSON body with "Authorization: Bearer {token}". Any answer is a value; only a
  // request without an answer is an error. Raising `cancel` abandons the request.
  base::Result<net::HttpResponse, ApiError> post_json(std::string_view path, std::string_view access_token,
                                                      std::string body,
                                                      std::shared_ptr<net::CancelSignal> cancel = nullptr) const;

 private:
  std::shared_ptr<net::HttpClient> http_;
  std::shared_ptr<auth::TokenProvider> token_provider_;
};

}  // namespace varn::api
