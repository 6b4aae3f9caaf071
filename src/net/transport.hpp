#pragma once
// The one blocking HTTP transport port: libcurl on Linux, WinHTTP on Windows, fakes in tests.
// It sends one request through the given proxy (or direct) and reports either the answer or
// a failure with the facts the error kinds are decided from.
#include "base/runtime/result.hpp"
#include "net/cancel_signal.hpp"
#include "net/proxy.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varn::net {

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // absolute
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Raised while the request runs, it abandons the request; none: it runs to its end.
  std::shared_ptr<CancelSignal> cancel = nullptr;
};

// A request that produced no answer (or an answer whose body could not be read).
struct HttpFailure {
  std::string description;            // one line, the transport's wording
  std::vector<std::string> causes{};  // lower-layer descriptions, outermost first
  bool connect = false;               // name resolution, TCP, TLS or proxy
  bool timeout = false;               // ran into a time limit
  bool transfer = false;              // while sending or before the answer's head
  bool cancelled = false;             // abandoned on its cancel signal
  // The HTTP library itself could not be loaded or set up: no request can be sent, whatever the
  // network or the proxy, so none of them is looked at again for it.
  bool unavailable = false;
};

// A request abandoned on its signal, before or after sending: the caller wanted no answer.
inline HttpFailure cancelled_failure() {
  return HttpFailure{.description = "The request was cancelled", .transfer = true, .cancelled = true};
}

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the body was not read completely: closed connection, time limit, or larger
  // than the limit. A non-success answer's body is not read at all.
  std::optional<HttpFailure> body_error;
  // The answer's "Date" header: the server's clock when it answered; none when absent or
  // unreadable.
  std::optional<std::chrono::sys_seconds> date;
};

struct TransportConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  std::size_t max_body_bytes = 1024 * 1024;
  // PEM file of one more certificate authority to trust besides the system's (tests).
  std::optional<std::string> extra_trust_anchor;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Thread-safe; blocks until the answer's body is read or the request failed.
  virtual base::Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const ProxyAnswer& proxy) = 0;
};

}  // namespace varn::net
