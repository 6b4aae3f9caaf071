#pragma once
// The HTTP clients of the program: every request goes to the API origin, carries the user
// agent, and takes its proxy from the backend proxy state at the moment it is sent.
//
//   auto client = build_http_client(deps);          // one for the data calls, one for sign-in
//   client->send({"POST", client->url("/sensors/v1/activity"), headers, body})
//   client->start_proxy_refresh()                   // after a transport failure
#include "base/runtime/result.hpp"
#include "net/proxy.hpp"
#include "net/transport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varn::net {

inline constexpr const char* kUserAgent = "plovanti-sensors-client/0.3.0";

struct ClientConfig {
  std::string origin;  // empty: the compiled-in API origin
  // One more certificate authority to trust (tests with their own TLS origin); the program
  // passes none.
  std::optional<std::string> extra_trust_anchor;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  std::size_t max_body_bytes = 1024 * 1024;
};

class HttpClient {
 public:
  using ProxySource = std::function<ProxyAnswer()>;
  using RefreshTrigger = std::function<void()>;

  // `proxy` answers for each request; `refresh` asks for a re-resolution after a failure.
  HttpClient(std::string origin, std::shared_ptr<HttpTransport> transport, ProxySource proxy, RefreshTrigger refresh);

  const std::string& origin() const noexcept { return origin_; }
  // The origin followed by the path ("/sensors/v1/...").
  std::string url(std::string_view path) const { return origin_ + std::string(path); }

  base::Result<HttpResponse, HttpFailure> send(const HttpRequest& request) const;
  void start_proxy_refresh() const;

 private:
  std::string origin_;
  std::shared_ptr<HttpTransport> transport_;
  ProxySource proxy_;
  RefreshTrigger refresh_;
};

// What the program's clients are built from, made once by the start-up code: the platform's
// transport and the backend proxy state with its detached re-resolution.
struct HttpClientDeps {
  std::function<base::Result<std::shared_ptr<HttpTransport>>(const TransportConfig&)> make_transport;
  std::shared_ptr<BackendProxyState> backend_proxy_state;
};

// Fails only when the platform's HTTP library cannot be set up.
base::Result<std::shared_ptr<HttpClient>> build_http_client(const HttpClientDeps& deps,
                                                            const ClientConfig& config = {});

// The standard reason phrase of a status code, "<unknown status code>" for codes without one.
std::string_view reason_phrase(int status);
// "401 Unauthorized".
std::string status_with_reason(int status);

// 408 Request Timeout, 429 Too Many Requests and every 5xx: the service is there but cannot take
// the request now; what the request carried is worth sending again later.
constexpr bool is_transient_status(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace varn::net
