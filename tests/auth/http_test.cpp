// Every failure kind of the sign-in requests and of the data calls, over real loopback HTTP.
#include "api/client.hpp"
#include "auth/http.hpp"
#include "auth/support.hpp"
#include "net/platform/transport_linux_engine.hpp"
#include "service_emulator.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace varn::auth {
namespace {

using emulator::Fault;

struct ExchangeCodeResponse {
  std::string refresh_token;
};
const base::json::Schema<ExchangeCodeResponse> kExchange = base::json::record<ExchangeCodeResponse>(
    "ExchangeCodeResponse", base::json::field("refreshToken", &ExchangeCodeResponse::refresh_token));

constexpr const char* kTokenPath = "/sensors/v1/auth/token";

class SignInHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    client = testing::direct_client(service.origin(), refreshes, std::chrono::milliseconds(300));
  }
  base::Result<ExchangeCodeResponse, AuthHttpError> exchange() {
    return send_and_decode(*client, {"POST", client->url(kTokenPath), {{"Content-Type", "application/json"}}, "{}"},
                           "Token exchange", kExchange);
  }
  emulator::ServiceEmulator service;
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
};

TEST_F(SignInHttpTest, AnswersAndTheirErrorTexts) {
  const struct {
    Fault fault;
    const char* starts;
    const char* ends;
    bool ok;
  } cases[] = {
      {testing::fault(kTokenPath, 400, R"({"error":"the service's own words"})"),
       "Token exchange failed (400 Bad Request)", "", false},
      {testing::fault(kTokenPath, 418, ""), "Token exchange failed (418 I'm a teapot)", "", false},
      {testing::fault(kTokenPath, 200, "not json"), "Failed to parse backend response: error decoding response body",
       "", false},
      {testing::fault(kTokenPath, 200, R"({"other":1})"), "Failed to parse backend response: ", "", false},
      {testing::fault(kTokenPath, 200, R"({"refreshToken":"a","refreshToken":"b"})"),
       "Failed to parse backend response: ", "", false},
      {testing::fault(kTokenPath, 200, R"({"refreshToken":"rt","extra":{"x":[1]}} )"), "", "", true},
      {testing::fault(kTokenPath, 200, {}, true), "Failed to parse backend response: ", "", false},
      {testing::fault(kTokenPath, {}, {}, false, std::chrono::milliseconds(1200)),
       "Failed to reach backend: ", " [timeout]", false},
  };
  for (const auto& c : cases) {
    service.add_fault(c.fault);
    auto r = exchange();
    ASSERT_EQ(r.ok(), c.ok) << c.starts;
    if (c.ok) {
      EXPECT_EQ(r->refresh_token, "rt");
      continue;
    }
    const std::string text = r.error().to_text();
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << text;
    EXPECT_EQ(text.find("own words"), std::string::npos) << "an error body never reaches a text";
  }
  EXPECT_EQ(refreshes.load(), 1) << "only the request without an answer starts a re-resolution";
}

TEST_F(SignInHttpTest, RefusedConnectionIsUnreachableWithTheConnectTag) {
  emulator::ServiceEmulator gone;
  const int port = gone.start();
  gone.stop();
  client = testing::direct_client("http://127.0.0.1:" + std::to_string(port), refreshes);
  auto r = exchange();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuthHttpError::Kind::Unreachable);
  const std::string text = r.error().to_text();
  EXPECT_TRUE(text.starts_with("Failed to reach backend: Couldn't connect to server: ")) << text;
  EXPECT_TRUE(text.ends_with(" [connect]")) << text;
  EXPECT_EQ(refreshes.load(), 1);
}

TEST(DescribeHttpError, CausesThenTags) {
  const struct {
    net::HttpFailure failure;
    const char* expected;
  } cases[] = {
      {{"Timeout was reached", {"Connection timed out after 10001 ms"}, true, true, true},
       "Timeout was reached: Connection timed out after 10001 ms [timeout,connect]"},
      {{"Failure when receiving data from the peer", {"a", "b"}, false, false, true},
       "Failure when receiving data from the peer: a: b"},
      {{"Timeout was reached", {}, false, true, true}, "Timeout was reached [timeout]"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_http_error(c.failure), c.expected);
}

TEST_F(SignInHttpTest, DataCallFailuresAreNetworkOrOther) {
  emulator::ServiceEmulator gone;
  const int port = gone.start();
  gone.stop();
  const struct {
    std::string origin;
    api::ApiError::Kind kind;
    int refreshes;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port), api::ApiError::Kind::Network, 1},
      {"http://[bad", api::ApiError::Kind::Other, 0},
  };
  for (const auto& c : cases) {
    std::atomic<int> count{0};
    api::ApiClient api(testing::direct_client(c.origin, count), nullptr);
    auto r = api.post_json("/sensors/v1/activity", "tok", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << c.origin;
    EXPECT_EQ(r.error().text.find(": "), std::string::npos) << "the failure's own line, without causes";
    EXPECT_EQ(count.load(), c.refreshes);
  }
  // A time limit is a network failure too.
  service.add_fault(Fault{"/sensors/v1/activity", {}, std::chrono::milliseconds(1200), {}, false, 1});
  api::ApiClient slow(client, nullptr);
  auto r = slow.post_json("/sensors/v1/activity", "tok", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, api::ApiError::Kind::Network);
  EXPECT_EQ(api::backend_returned_text(503), "Backend returned 503 Service Unavailable");
}

TEST_F(SignInHttpTest, DataCallSendsBearerAndBodyUnchanged) {
  api::ApiClient api(client, nullptr);
  const std::string body = R"({"capturedAt":"2026-01-01T00:00:00Z","networks":[],"monitors":[]})";
  auto r = api.post_json("/sensors/v1/activity", "abc.def.ghi", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);  // the emulator knows no such token
  auto seen = service.requests_to("/sensors/v1/activity");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc.def.ghi");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, body);
}

// libcurl (or the module that holds it) missing: every request of both clients fails at once
// as a network failure, the library's own words are logged once for the process, and no proxy
// re-resolution is started for a transport that cannot send anything.
TEST(MissingHttpLibrary, FailsEachRequestSaysSoOnceAndLooksForNoProxy) {
  varn::testing::LogCapture log;
  const std::string why = "libcurl.so.4: cannot open shared object file: No such file or directory (test)";
  static std::string failing_why;
  failing_why = why;
  auto load = []() -> base::Result<net::curl::MakeEngine> { return base::err(failing_why); };
  std::atomic<int> refreshes{0};
  net::TransportConfig config;
  config.user_agent = net::kUserAgent;
  auto client = [&] {
    return std::make_shared<net::HttpClient>(
        "http://127.0.0.1:9", net::curl::make_curl_transport(config, "", load), [] { return net::ProxyAnswer(); },
        [&refreshes] { ++refreshes; });
  };
  auto signin = client();
  api::ApiClient data(client(), nullptr);
  for (int i = 0; i < 3; ++i) {
    auto sent = send_and_decode(*signin, {"POST", signin->url(kTokenPath), {}, "{}"}, "Token exchange", kExchange);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, AuthHttpError::Kind::Unreachable);
    EXPECT_EQ(sent.error().to_text(), "Failed to reach backend: Failed to load the HTTP library: " + why);
    auto posted = data.post_json("/sensors/v1/activity", "tok", "{}");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().kind, api::ApiError::Kind::Network);  // the upload keeps its snapshots
    EXPECT_EQ(posted.error().text, "Failed to load the HTTP library");
  }
  EXPECT_EQ(refreshes.load(), 0);
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"korvel_app_lib::net::transport Failed to load the HTTP library: " + why});
}

}  // namespace
}  // namespace varn::auth
