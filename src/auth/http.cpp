/*
 * Turns one HTTP exchange of the sign-in requests into either a success answer or an
 * AuthHttpError. send_for_answer sorts failures in a fixed order: no answer at all, then a status
 * outside 2xx, then a body that could not be read. send_for_body keeps just the body, and to_text
 * renders each error kind as one line for the user.
 */
#include "auth/http.hpp"

namespace varn::auth {

std::string AuthHttpError::to_text() const {
  switch (kind) {
    case Kind::Unreachable: return "Failed to reach backend: " + text;
    case Kind::Status: return message + " (" + net::status_with_reason(status) + ")";
    case Kind::Parse: return "Failed to parse backend response: " + text;
  }
  // Reached only for a kind value outside the three enumerators; the raw text is shown then.
  return text;
}

std::string describe_http_error(const net::HttpFailure& failure) {
  std::string out = failure.description;
  for (const auto& cause : failure.causes) out += ": " + cause;
  std::string tags;
  if (failure.timeout) tags = "timeout";
  if (failure.connect) tags += tags.empty() ? "connect" : ",connect";
  if (!tags.empty()) out += " [" + tags + "]";
  return out;
}

base::Result<net::HttpResponse, AuthHttpError> send_for_answer(const net::HttpClient& client,
                                                               const net::HttpRequest& request,
                                                               std::string_view label) {
  auto sent = client.send(request);
  if (!sent) {
    // Without an HTTP library no proxy would change anything.
    if (!sent.error().unavailable) client.start_proxy_refresh();
    return base::Err{AuthHttpError{AuthHttpError::Kind::Unreachable, describe_http_error(sent.error()), {}, 0}};
  }
  auto& response = *sent;
  // Checked before the body, so a 404 whose body could not be read reports the status, not the
  // read failure.
  if (response.status < 200 || response.status > 299) {
    return base::Err{AuthHttpError{AuthHttpError::Kind::Status, {}, std::string(label) + " failed", response.status}};
  }
  if (response.body_error)
    return base::Err{AuthHttpError{AuthHttpError::Kind::Parse, response.body_error->description, {}, 0}};
  return std::move(response);
}

base::Result<std::string, AuthHttpError> send_for_body(const net::HttpClient& client, const net::HttpRequest& request,
                                                       std::string_view label) {
  auto answer = send_for_answer(client, request, label);
  // Errors pass through unchanged; on success only the body string is moved out of the response.
  if (!answer) return base::Err{std::move(answer).error()};
  return std::move(answer->body);
}

}  // namespace varn::auth
