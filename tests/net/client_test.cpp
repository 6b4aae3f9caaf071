// The program's HTTP client over real loopback HTTP against the service emulator, and through
// a forwarding proxy to a TLS origin whose name only that proxy resolves.
#include "net/fake_environment.hpp"
#include "net/fake_system_proxy_source.hpp"
#include "net/http_client.hpp"
#include "net/platform/platform.hpp"
#include "service_emulator.hpp"
#include "test_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace varn::net {
namespace {

using emulator::Fault;
using emulator::ServiceEmulator;

std::shared_ptr<HttpClient> client_for(const std::string& origin, ProxyAnswer proxy = std::nullopt,
                                       ClientConfig config = {}, std::atomic<int>* refreshes = nullptr) {
  config.origin = origin;
  TransportConfig tc{kUserAgent, config.connect_timeout, config.request_timeout, config.max_body_bytes,
                     config.extra_trust_anchor};
  auto transport = make_platform_transport(tc);
  EXPECT_TRUE(transport) << (transport ? "" : transport.error());
  return std::make_shared<HttpClient>(
      origin, std::move(transport).value(), [proxy] { return proxy; },
      [refreshes] {
        if (refreshes) ++*refreshes;
      });
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service.start(), 0); }
  ServiceEmulator service;
};

bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libcurl") != std::string::npos) return true;
  return false;
}

// A process that never sends maps none of libcurl; the first request loads it.
TEST_F(ClientTest, LoadsTheHttpLibraryWithTheFirstRequest) {
  if (libcurl_mapped()) GTEST_SKIP() << "an earlier case of this process already sent a request";
  auto client = client_for(service.origin());
  EXPECT_FALSE(libcurl_mapped()) << "making the client must not load libcurl";
  auto answer = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, std::nullopt});
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(libcurl_mapped());
}

TEST_F(ClientTest, SendsExactlyTheRequestItWasGiven) {
  auto client = client_for(service.origin());
  const std::string body = R"({"refreshToken":"rt-ü","deviceId":"dev-1"})";
  auto answer = client->send(
      {"POST", client->url("/sensors/v1/auth/token/refresh"), {{"Content-Type", "application/json"}}, body});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);  // an unknown refresh token
  EXPECT_TRUE(answer->body.empty()) << "a non-success body is not read";

  auto get = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, std::nullopt});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_NE(get->body.find("microsoftClientId"), std::string::npos);

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/sensors/v1/auth/token/refresh");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("User-Agent"), "plovanti-sensors-client/0.3.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(body.size()));
  std::set<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.insert(name);
  // Only the library's Host and Accept besides ours: no Expect, no Authorization.
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host", "User-Agent"}));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_EQ(seen[1].header("Authorization"), "");
}

TEST_F(ClientTest, FailuresCarryTheFactsTheErrorKindsAreDecidedFrom) {
  const std::string path = "/sensors/v1/auth/mdm/config";
  ClientConfig quick;
  quick.request_timeout = std::chrono::milliseconds(200);
  quick.max_body_bytes = 64;

  {  // refused: nothing listens on a port that was just released
    ServiceEmulator gone;
    const int port = gone.start();
    gone.stop();
    auto r = client_for("http://127.0.0.1:" + std::to_string(port))
                 ->send({"GET", "http://127.0.0.1:" + std::to_string(port) + path, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().connect);
    EXPECT_FALSE(r.error().timeout);
    EXPECT_FALSE(r.error().causes.empty());
  }
  {  // the connection closes after the head: a success status with an unreadable body
    service.add_fault(Fault{path, 200, {}, {}, true, 1});
    auto r = client_for(service.origin())->send({"GET", service.origin() + path, {}, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error);
  }
  {  // an answer larger than the limit is not read further
    service.add_fault(Fault{path, 200, {}, std::string(65, 'x'), false, 1});
    auto r = client_for(service.origin(), std::nullopt, quick)->send({"GET", service.origin() + path, {}, {}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->body_error);
    EXPECT_NE(r->body_error->description.find("larger than 64 bytes"), std::string::npos);
  }
  {  // a server that does not answer in time
    service.add_fault(Fault{path, {}, std::chrono::milliseconds(1500), {}, false, 1});
    auto r = client_for(service.origin(), std::nullopt, quick)->send({"GET", service.origin() + path, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timeout);
    EXPECT_FALSE(r.error().connect) << "the connection was up";
  }
  {  // a URL that does not parse is not a network failure
    auto r = client_for(service.origin())->send({"GET", "http://[bad/x", {}, {}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().connect || r.error().timeout || r.error().transfer);
  }
  {  // redirects are answers, never followed
    service.add_fault(Fault{path, 302, {}, std::string(), false, 1});
    auto r = client_for(service.origin())->send({"GET", service.origin() + path, {}, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
  }
}

TEST(ReasonPhrase, TableOfTheDeviatingAndMissingCodes) {
  const std::pair<int, const char*> cases[] = {
      {203, "Non Authoritative Information"},
      {413, "Payload Too Large"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {510, "Not Extended"},
      {503, "Service Unavailable"},
      {401, "Unauthorized"},
      {226, "IM Used"},
      {306, "<unknown status code>"},
      {599, "<unknown status code>"},
      {0, "<unknown status code>"},
      {419, "<unknown status code>"},
      {103, "Early Hints"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
  EXPECT_EQ(status_with_reason(400), "400 Bad Request");
}

// A TLS origin under a name that only the test proxy resolves: an answer proves the request
// went through the configured proxy, and the certificate was checked against the given anchor.
class ProxiedTlsTest : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "api.varn.test";
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("varn-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    cert = emulator::make_test_certificate(dir.string(), kHost);
    service = std::make_unique<ServiceEmulator>(emulator::Config{},
                                                emulator::TlsFiles{cert.certificate_file, cert.key_file}, kHost);
    ASSERT_GT(service->start(), 0);
    proxy = std::make_unique<emulator::TestProxy>(std::map<std::string, int>{{kHost, service->port()}});
    ASSERT_GT(proxy->start(), 0);
  }
  void TearDown() override {
    proxy.reset();
    service.reset();
    std::filesystem::remove_all(dir);
  }
  std::string proxy_url(const std::string& userinfo = "") const {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(proxy->port());
  }

  std::filesystem::path dir;
  emulator::TestCertificate cert;
  std::unique_ptr<ServiceEmulator> service;
  std::unique_ptr<emulator::TestProxy> proxy;
};

TEST_F(ProxiedTlsTest, RequestsTravelThroughTheResolvedProxyWithItsCredentials) {
  // The decision itself picks the proxy: the origin is not loopback, so HTTPS_PROXY applies.
  testing::FakeEnvironment env({{"HTTPS_PROXY", proxy_url("alice:s%20cret@")}});
  testing::FakeSystemProxySource system;
  auto decided = resolve_backend_proxy(service->origin(), env, system);
  ASSERT_TRUE(decided);
  ClientConfig config;
  config.extra_trust_anchor = cert.certificate_file;
  auto client = client_for(service->origin(), decided, config);
  auto r = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, {}});
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(service->requests()[0].header("User-Agent"), kUserAgent);
  const auto lines = proxy->request_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "CONNECT api.varn.test:" + std::to_string(service->port()) + " HTTP/1.1");
  // The password goes only to a proxy that asks for it (next test); this one does not.
  EXPECT_EQ(proxy->proxy_authorizations(), std::vector<std::string>{""});
}

// A proxy that asks for credentials gets those of its address once it asked, in the scheme it
// named; wrong ones make the second challenge a failure that says 407.
TEST_F(ProxiedTlsTest, AProxyAskingForCredentialsGetsThoseOfItsAddressAndASecondRefusalFails) {
  proxy->require_authorization("Basic YWxpY2U6cyBjcmV0");  // alice:s cret
  ClientConfig config;
  config.extra_trust_anchor = cert.certificate_file;
  const std::string connect = "CONNECT api.varn.test:" + std::to_string(service->port()) + " HTTP/1.1";
  {
    testing::FakeEnvironment env({{"HTTPS_PROXY", proxy_url("alice:s%20cret@")}});
    testing::FakeSystemProxySource system;
    auto client = client_for(service->origin(), resolve_backend_proxy(service->origin(), env, system), config);
    auto r = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, {}});
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(proxy->request_lines(), (std::vector<std::string>{connect, connect}));
    EXPECT_EQ(proxy->proxy_authorizations(), (std::vector<std::string>{"", "Basic YWxpY2U6cyBjcmV0"}));
  }
  {
    testing::FakeEnvironment env({{"HTTPS_PROXY", proxy_url("alice:wrong@")}});
    testing::FakeSystemProxySource system;
    auto client = client_for(service->origin(), resolve_backend_proxy(service->origin(), env, system), config);
    auto r = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, {}});
    ASSERT_FALSE(r);
    std::string text = r.error().description;
    for (const auto& cause : r.error().causes) text += " | " + cause;
    EXPECT_NE(text.find("407"), std::string::npos) << text;
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(proxy->request_lines().size(), 4u);  // asked, answered once, refused again
  }
}

TEST_F(ProxiedTlsTest, WithoutTheAnchorTheCertificateIsRefusedAsAConnectionFailure) {
  auto client = client_for(service->origin(), parse_proxy_spec(proxy_url()));
  auto r = client->send({"GET", client->url("/sensors/v1/auth/mdm/config"), {}, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().connect);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(ProxiedTlsTest, DirectRequestsCannotReachTheNameAndUnsupportedProxySchemesNeverGoDirect) {
  ClientConfig config;
  config.extra_trust_anchor = cert.certificate_file;
  auto direct = client_for(service->origin(), std::nullopt, config);
  auto r = direct->send({"GET", direct->url("/sensors/v1/auth/mdm/config"), {}, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().connect);
  auto odd = client_for(service->origin(), parse_proxy_spec("ftp://127.0.0.1:1"), config);
  r = odd->send({"GET", odd->url("/sensors/v1/auth/mdm/config"), {}, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().connect);
  EXPECT_TRUE(proxy->request_lines().empty());
}

}  // namespace
}  // namespace varn::net
