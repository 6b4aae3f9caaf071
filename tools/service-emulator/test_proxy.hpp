#pragma once
// A small forwarding HTTP proxy on loopback for tests and benchmarks: CONNECT tunnels and
// absolute-form requests, to host names that only it resolves (through its own table), so a
// request that arrives at the origin must have come through it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn::emulator {

class TestProxy {
 public:
  // host name -> loopback port it stands for
  explicit TestProxy(std::map<std::string, int> hosts);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  // Listens on 127.0.0.1; returns the port or 0.
  int start();
  void stop();
  int port() const { return port_; }

  // "CONNECT api.varn.test:443" or "GET http://..." : the first line of every request seen.
  std::vector<std::string> request_lines() const;
  // Proxy-Authorization values seen, in order ("" when absent).
  std::vector<std::string> proxy_authorizations() const;
  // From now on a request without this Proxy-Authorization value (e.g. "Basic YWxpY2U6cHc=") is
  // answered 407 with a Basic challenge, as an authenticating proxy does.
  void require_authorization(std::string value);

 private:
  void accept_loop();
  void serve(int client);

  std::map<std::string, int> hosts_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  std::vector<std::string> lines_;
  std::vector<std::string> auths_;
  std::string required_auth_;
};

// A self-signed certificate authority that is also the server certificate of `host`, made
// with OpenSSL; both PEM files are written into `dir`.
struct TestCertificate {
  std::string certificate_file;
  std::string key_file;
};
TestCertificate make_test_certificate(const std::string& dir, const std::string& host);

}  // namespace varn::emulator
