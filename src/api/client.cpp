#include "api/client.hpp"

namespace varn::api {

std::string ApiError::to_text() const {
  switch (kind) {
    case Kind::NotAuthenticated: return "Not authenticated";
    case Kind::Unauthorized: return "Unauthorized";
    default: return text;
  }
}

ApiError api_error_from_http(const net::HttpFailure& failure, const net::HttpClient& client) {
  // Abandoned by its caller: nothing is wrong with the network or the proxy.
  if (failure.cancelled) return ApiError::network(failure.description);
  // No HTTP library: a network failure for the callers (the upload keeps its snapshots for the
  // next minute), but no proxy to look for again.
  if (failure.unavailable) return ApiError::network(failure.description);
  if (failure.connect || failure.timeout || failure.transfer) {
    client.start_proxy_refresh();
    return ApiError::network(failure.description);
  }
  return ApiError::other(failure.description);
}

std::string backend_returned_text(int status) { return "Backend returned " + net::status_with_reason(status); }

base::Result<net::HttpResponse, ApiError> ApiClient::post_json(std::string_view path, std::string_view access_token,
                                                               std::string body,
                                                               std::shared_ptr<net::CancelSignal> cancel) const {
  net::HttpRequest request{
      "POST",
      http_->url(path),
      {{"Authorization", "Bearer " + std::string(access_token)}, {"Content-Type", "application/json"}},
      std::move(body),
      std::move(cancel)};
  auto sent = http_->send(request);
  if (!sent) return base::Err{api_error_from_http(sent.error(), *http_)};
  return std::move(sent).value();
}

}  // namespace varn::api
