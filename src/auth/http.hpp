#pragma once
// Send-and-decode of the sign-in requests and their error kind.
//
//   auto answer = send_and_decode(*deps.http, request, "Token exchange", kSchema);
//   answer.error().to_text()   "Failed to reach backend: ...", "Token exchange failed (400 Bad
//                              Request)", "Failed to parse backend response: ..."
#include "base/json/read.hpp"
#include "base/runtime/result.hpp"
#include "net/http_client.hpp"

#include <string>
#include <string_view>

namespace varn::auth {

struct AuthHttpError {
  enum class Kind { Unreachable, Status, Parse };
  Kind kind = Kind::Unreachable;
  std::string text;     // Unreachable, Parse
  std::string message;  // Status: the label followed by " failed"
  int status = 0;       // Status

  std::string to_text() const;
};

// The failure's line, then ": cause" for each cause, then " [timeout]", " [connect]" or
// " [timeout,connect]" when those apply.
std::string describe_http_error(const net::HttpFailure& failure);

// What the client says when a success answer's body could not be read or decoded; the
// decoder's detail is left out.
inline constexpr const char* kDecodeFailureText = "error decoding response body";

// Sends and returns a success answer whose body was read whole. No answer starts a proxy
// re-resolution.
base::Result<net::HttpResponse, AuthHttpError> send_for_answer(const net::HttpClient& client,
                                                               const net::HttpRequest& request, std::string_view label);
// The same, for its body.
base::Result<std::string, AuthHttpError> send_for_body(const net::HttpClient& client, const net::HttpRequest& request,
                                                       std::string_view label);

template <typename T>
base::Result<T, AuthHttpError> send_and_decode(const net::HttpClient& client, const net::HttpRequest& request,
                                               std::string_view label, const base::json::Schema<T>& schema) {
  auto body = send_for_body(client, request, label);
  if (!body) return base::Err{std::move(body).error()};
  auto decoded = base::json::read(*body, schema);
  if (!decoded) return base::Err{AuthHttpError{AuthHttpError::Kind::Parse, kDecodeFailureText, {}, 0}};
  return std::move(decoded).value();
}

}  // namespace varn::auth
