#pragma once
// A transport with no network behind it: every request fails to connect, and is counted.
#include "net/transport.hpp"

#include <atomic>

namespace varn::net::testing {

class FakeTransport final : public HttpTransport {
 public:
  base::Result<HttpResponse, HttpFailure> send(const HttpRequest&, const ProxyAnswer&) override {
    ++sends;
    return base::Err<HttpFailure>{HttpFailure{.description = "no network in this test", .connect = true}};
  }
  std::atomic<int> sends{0};
};

}  // namespace varn::net::testing
