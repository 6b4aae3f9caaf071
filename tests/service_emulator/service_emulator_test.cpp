// The emulator is what the integration tests and the demo run against, so its own
// behaviour (PKCE, token lifetimes, office recognition, faults) is pinned here.
#include "service_emulator.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <chrono>

namespace varn::emulator {
namespace {

using nlohmann::json;

std::string b64url(const unsigned char* d, std::size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v = (v << 8) | d[i];
    bits += 8;
    while (bits >= 6) {
      out += a[(v >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += a[(v << (6 - bits)) & 63];
  return out;
}

std::string challenge_of(const std::string& verifier) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), md);
  return b64url(md, sizeof md);
}

Config office_config() {
  Config c;
  c.offices.push_back({"office-1", "HQ", {"02:00:5e:10:00:01"}, {}, {"SER-1"}});
  return c;
}

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = emulator_.start();
    ASSERT_GT(port_, 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }

  std::string access_token(const std::string& device = "dev-1") {
    const std::string rt = emulator_.issue_refresh_token(device);
    auto res = client_->Post("/sensors/v1/auth/token/refresh", json{{"refreshToken", rt}, {"deviceId", device}}.dump(),
                             "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return json::parse(res->body).at("accessToken");
  }

  ServiceEmulator emulator_{office_config()};
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

// A second emulator on a taken port fails at once rather than sharing it with the first.
TEST_F(EmulatorTest, ASecondBindOfThePortFails) {
  ServiceEmulator second{office_config()};
  EXPECT_EQ(second.start("127.0.0.1", port_), 0);
  auto health = client_->Get("/emulator/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(EmulatorTest, BrowserSignInChecksPkceAndIssuesOneRefreshToken) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  auto auth = client_->Get("/sensors/v1/auth/authorize?codeChallenge=" + challenge_of(verifier) +
                           "&provider=microsoft&deviceId=dev-1");
  ASSERT_TRUE(auth);
  ASSERT_EQ(auth->status, 200);
  const std::string url = json::parse(auth->body).at("authUrl");
  ASSERT_EQ(url.rfind(emulator_.origin() + "/emulator/login?session=", 0), 0u);

  auto page = client_->Get(url.substr(emulator_.origin().size()));
  ASSERT_TRUE(page);
  const auto start = page->body.find("plovanti-desktop://auth/callback?code=");
  ASSERT_NE(start, std::string::npos);
  const auto code_begin = start + std::string("plovanti-desktop://auth/callback?code=").size();
  const std::string code = page->body.substr(code_begin, page->body.find('"', code_begin) - code_begin);

  auto wrong = client_->Post(
      "/sensors/v1/auth/token",
      json{{"code", code}, {"deviceId", "dev-1"}, {"codeVerifier", "x" + verifier.substr(1)}}.dump(),
      "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400) << "a wrong verifier is refused";
  auto reused = client_->Post("/sensors/v1/auth/token",
                              json{{"code", code}, {"deviceId", "dev-1"}, {"codeVerifier", verifier}}.dump(),
                              "application/json");
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 400) << "a code is spent by its first exchange";

  // A fresh round with the right verifier succeeds, and the login page is single-use.
  auth = client_->Get("/sensors/v1/auth/authorize?codeChallenge=" + challenge_of(verifier) +
                      "&provider=microsoft&deviceId=dev-1");
  const std::string url2 = json::parse(auth->body).at("authUrl");
  page = client_->Get(url2.substr(emulator_.origin().size()));
  const auto s2 = page->body.find("code=") + 5;
  const std::string code2 = page->body.substr(s2, page->body.find('"', s2) - s2);
  EXPECT_EQ(client_->Get(url2.substr(emulator_.origin().size()))->status, 404);
  auto ok = client_->Post("/sensors/v1/auth/token",
                          json{{"code", code2}, {"deviceId", "dev-1"}, {"codeVerifier", verifier}}.dump(),
                          "application/json");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  const std::string rt = json::parse(ok->body).at("refreshToken");

  auto refresh = client_->Post("/sensors/v1/auth/token/refresh",
                               json{{"refreshToken", rt}, {"deviceId", "dev-1"}}.dump(), "application/json");
  ASSERT_EQ(refresh->status, 200);
  auto other_device = client_->Post("/sensors/v1/auth/token/refresh",
                                    json{{"refreshToken", rt}, {"deviceId", "dev-2"}}.dump(), "application/json");
  EXPECT_EQ(other_device->status, 401);
}

TEST_F(EmulatorTest, ActivityRecognisesOfficeByGatewayOrMonitorAndNeedsBearer) {
  const std::string token = access_token();
  const httplib::Headers auth{{"Authorization", "Bearer " + token}};
  struct Case {
    json body;
    bool office;
  } cases[] = {
      {{{"capturedAt", "2026-12-16T09:00:00Z"},
        {"networks", {{{"default", true}, {"gatewayMac", "02:00:5E:10:00:01"}}}},
        {"monitors", json::array()}},
       true},
      {{{"capturedAt", "2026-12-16T09:00:00Z"},
        {"networks", json::array()},
        {"monitors", {{{"serialNumber", "SER-1"}, {"productCode", "1"}}}}},
       true},
      {{{"capturedAt", "2026-12-16T09:00:00Z"}, {"networks", json::array()}, {"monitors", json::array()}}, false},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/sensors/v1/activity", auth, c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json answer = json::parse(res->body);
    if (c.office) {
      EXPECT_EQ(answer["detectedOffice"]["uuid"], "office-1");
      EXPECT_EQ(answer["bookingStatus"]["type"], "newBookingCreated");
      EXPECT_EQ(answer["bookingStatus"]["booking"].size(), 9u);
    } else {
      EXPECT_TRUE(answer["detectedOffice"].is_null());
    }
  }
  EXPECT_EQ(client_->Post("/sensors/v1/activity", cases[0].body.dump(), "application/json")->status, 401);
  const httplib::Headers expired{{"Authorization", "Bearer " + emulator_.make_access_token(1000)}};
  EXPECT_EQ(client_->Post("/sensors/v1/heartbeat", expired, R"({"capturedAt":"x"})", "application/json")->status, 401);
  EXPECT_EQ(client_->Post("/sensors/v1/heartbeat", auth, R"({"capturedAt":"x"})", "application/json")->status, 204);
  emulator_.revoke_access_tokens();
  EXPECT_EQ(client_->Post("/sensors/v1/heartbeat", auth, R"({"capturedAt":"x"})", "application/json")->status, 401);
}

TEST_F(EmulatorTest, RecordsRequestsWithQueryInOrder) {
  client_->Get("/sensors/v1/auth/authorize?codeChallenge=abc&provider=a%20b&deviceId=d-1");
  const auto recorded = emulator_.requests_to("/sensors/v1/auth/authorize");
  ASSERT_EQ(recorded.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"codeChallenge", "abc"}, {"provider", "a b"}, {"deviceId", "d-1"}};
  EXPECT_EQ(recorded[0].query, expected);
  EXPECT_FALSE(recorded[0].header("User-Agent").empty());
}

TEST_F(EmulatorTest, ScriptedFaultsApplyForTheirCount) {
  emulator_.add_fault({"/sensors/v1/auth/mdm/config", 503, {}, std::nullopt, false, 1});
  EXPECT_EQ(client_->Get("/sensors/v1/auth/mdm/config")->status, 503);
  EXPECT_EQ(client_->Get("/sensors/v1/auth/mdm/config")->status, 200) << "the fault was for one request";

  emulator_.add_fault({"/sensors/v1/auth/mdm/config", std::nullopt, {}, std::string("{not json"), false, 1});
  auto broken = client_->Get("/sensors/v1/auth/mdm/config");
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(broken->body, "{not json");

  emulator_.add_fault({"/sensors/v1/auth/mdm/config", std::nullopt, {}, std::nullopt, true, 1});
  auto closed = client_->Get("/sensors/v1/auth/mdm/config");
  EXPECT_FALSE(closed) << "the connection ends before the body";

  emulator_.add_fault(
      {"/sensors/v1/auth/mdm/config", std::nullopt, std::chrono::milliseconds(400), std::nullopt, false, 1});
  httplib::Client impatient("127.0.0.1", port_);
  impatient.set_read_timeout(0, 100000);
  EXPECT_FALSE(impatient.Get("/sensors/v1/auth/mdm/config")) << "a delayed answer runs into a client time limit";
}

TEST_F(EmulatorTest, ControlEndpointsScriptFaultsAndConfiguration) {
  auto set = client_->Post("/emulator/faults", R"({"path":"/sensors/v1/heartbeat","status":500,"times":1})",
                           "application/json");
  ASSERT_EQ(set->status, 200);
  EXPECT_EQ(client_->Post("/sensors/v1/heartbeat", "{}", "application/json")->status, 500);
  ASSERT_EQ(client_->Post("/emulator/config", R"({"booking":"deskOccupied","offices":[]})", "application/json")->status,
            200);
  EXPECT_EQ(client_->Post("/emulator/config", R"({"booking":"maybe"})", "application/json")->status, 400);
  const json recorded = json::parse(client_->Get("/emulator/requests")->body);
  EXPECT_EQ(recorded.size(), 1u) << "control calls are not recorded";
  client_->Post("/emulator/reset", "", "application/json");
  EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(EmulatorTest, ManagedActivationChecksItsBody) {
  EXPECT_EQ(client_->Get("/sensors/v1/auth/mdm/config")->status, 200);
  auto bad = client_->Post("/sensors/v1/auth/mdm/activate", R"({"entraToken":"t","deviceId":"d","authMode":"admin"})",
                           "application/json");
  EXPECT_EQ(bad->status, 400);
  auto ok = client_->Post("/sensors/v1/auth/mdm/activate", R"({"entraToken":"t","deviceId":"d","authMode":"company"})",
                          "application/json");
  ASSERT_EQ(ok->status, 200);
  EXPECT_FALSE(json::parse(ok->body).at("refreshToken").get<std::string>().empty());
}

}  // namespace
}  // namespace varn::emulator
