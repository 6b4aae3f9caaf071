#pragma once
#include "base/os/device_id.hpp"
#include "net/http_client.hpp"
#include "net/platform/platform.hpp"
#include "service_emulator.hpp"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace varn::auth::testing {

// A client of the program's own kind for an origin, going direct, counting the proxy
// re-resolutions it starts.
inline std::shared_ptr<net::HttpClient> direct_client(
    const std::string& origin, std::atomic<int>& refreshes,
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30)) {
  net::TransportConfig config;
  config.user_agent = net::kUserAgent;
  config.request_timeout = request_timeout;
  auto transport = net::make_platform_transport(config);
  EXPECT_TRUE(transport);
  return std::make_shared<net::HttpClient>(
      origin, std::move(transport).value(), [] { return net::ProxyAnswer(); }, [&refreshes] { ++refreshes; });
}

// A direct client whose transport calls `after` once each answer is in, before the caller
// sees it: the test acts while the request is on the wire.
inline std::shared_ptr<net::HttpClient> interposed_client(const std::string& origin, std::function<void()> after) {
  class Interposing final : public net::HttpTransport {
   public:
    Interposing(std::shared_ptr<net::HttpTransport> real, std::function<void()> after)
        : real_(std::move(real)), after_(std::move(after)) {}
    base::Result<net::HttpResponse, net::HttpFailure> send(const net::HttpRequest& r,
                                                           const net::ProxyAnswer& p) override {
      auto answer = real_->send(r, p);
      after_();
      return answer;
    }

   private:
    std::shared_ptr<net::HttpTransport> real_;
    std::function<void()> after_;
  };
  net::TransportConfig config;
  config.user_agent = net::kUserAgent;
  auto transport = net::make_platform_transport(config);
  EXPECT_TRUE(transport);
  return std::make_shared<net::HttpClient>(
      origin, std::make_shared<Interposing>(std::move(transport).value(), std::move(after)),
      [] { return net::ProxyAnswer(); }, [] {});
}

// A device id source that always reads the same identifier.
class FixedDeviceId final : public base::os::DeviceIdSource {
 public:
  explicit FixedDeviceId(std::string id) : id_(std::move(id)) {}
  base::Result<std::string> read_device_id() override { return id_; }

 private:
  std::string id_;
};

// One scripted answer of the emulator for the next request to `path`.
inline emulator::Fault fault(std::string path, std::optional<int> status, std::optional<std::string> body = {},
                             bool close = false, std::chrono::milliseconds delay = {}) {
  return emulator::Fault{std::move(path), status, delay, std::move(body), close, 1};
}

}  // namespace varn::auth::testing
