#include "auth/fake_credential_store.hpp"
#include "auth/support.hpp"
#include "auth/token_provider.hpp"
#include "base/text/base64url.hpp"
#include "service_emulator.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <thread>

namespace varn::auth {
namespace {

using emulator::Fault;
using std::chrono::seconds;

std::string jwt(const std::string& payload) {
  return "eyJhbGciOiJIUzI1NiJ9." + base::text::base64url_encode(payload) + ".sig";
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(TokenClaims, LifeAndEmailTable) {
  const base::UtcTime now{seconds(1'800'000'000)};
  using K = TokenLife::Kind;
  const std::optional<std::chrono::sys_seconds> undated;
  const struct {
    std::string token;
    std::optional<std::chrono::sys_seconds> date;
    K kind;
    std::int64_t usable;  // seconds, for Valid
  } cases[] = {
      // By the local clock when the token and the answer say nothing of the issuer's.
      {jwt(R"({"exp":1800000100})"), undated, K::Valid, 40},
      // Inside the last minute: it serves the request that asked for it, uncached.
      {jwt(R"({"exp":1800000030})"), undated, K::ServesOnce, 0},
      {jwt(R"({"exp":1800000060})"), undated, K::ServesOnce, 0},
      {jwt(R"({"exp":1800000065})"), undated, K::Valid, 5},
      {jwt(R"({"exp":-5})"), undated, K::Expired, 0},
      {jwt(R"({"exp":1.8e9})"), undated, K::Unreadable, 0},
      {jwt(R"({"exp":"1800000100"})"), undated, K::Unreadable, 0},
      {jwt(R"({"sub":"x"})"), undated, K::Unreadable, 0},
      {"no-dots-at-all", undated, K::Unreadable, 0},
      {"a.!!!.c", undated, K::Unreadable, 0},
      {"a." + base::text::base64url_encode(std::string(R"({"exp":1800000100})")) + "==.c", undated, K::Valid, 40},
      // By the issuer's clock, whatever the local one says: the answer's Date first (a token
      // issued earlier has less left than "exp" − "iat"), then "iat".
      {jwt(R"({"exp":1700003600,"iat":1700000000})"), undated, K::Valid, 3540},
      {jwt(R"({"exp":1900003600,"iat":1900000000})"), std::chrono::sys_seconds(seconds(1'900'003'000)), K::Valid, 540},
      {jwt(R"({"exp":1800000030,"iat":1800000000})"), undated, K::ServesOnce, 0},
      {jwt(R"({"exp":1800000065,"iat":1800000000})"), undated, K::Valid, 5},
      {jwt(R"({"exp":1700000000,"iat":1700000100})"), undated, K::Expired, 0},
      {jwt(R"({"exp":1700003600})"), std::chrono::sys_seconds(seconds(1'700'000'000)), K::Valid, 3540},
      {jwt(R"({"exp":1900003600})"), std::chrono::sys_seconds(seconds(1'900'000'000)), K::Valid, 3540},
      {jwt(R"({"exp":1800000030})"), std::chrono::sys_seconds(seconds(1'800'000'000)), K::ServesOnce, 0},
      // Ended by the service's Date: never sent, whatever the local clock says.
      {jwt(R"({"exp":1800000030})"), std::chrono::sys_seconds(seconds(1'800'000'031)), K::Expired, 0},
      // A Date or "iat" more than a day from "exp" is not believed; "iat" after "exp" neither.
      {jwt(R"({"exp":1800000100})"), std::chrono::sys_seconds(seconds(0)), K::Valid, 40},
      {jwt(R"({"exp":1800000100})"), std::chrono::sys_seconds(seconds(253'402'300'799)), K::Valid, 40},
      {jwt(R"({"exp":1800000100})"), std::chrono::sys_seconds(seconds(1'800'000'100 - 86'401)), K::Valid, 40},
      {jwt(R"({"exp":1800000100,"iat":0})"), undated, K::Valid, 40},
      {jwt(R"({"exp":1800000100,"iat":253402300799})"), undated, K::Valid, 40},
      {jwt(R"({"exp":1800000100,"iat":1799913699})"), undated, K::Valid, 40},
      {jwt(R"({"exp":1800000100,"iat":1800000200})"), undated, K::Valid, 40},
      // Never cached for more than a day.
      {jwt(R"({"exp":1900000000})"), undated, K::Valid, 86400},
      // An "iat" that cannot be read leaves the token to the next rule.
      {jwt(R"({"exp":1800000100,"iat":"soon"})"), undated, K::Valid, 40},
  };
  for (const auto& c : cases) {
    const auto life = expiry_from_token(c.token, c.date, now);
    EXPECT_EQ(life.kind, c.kind) << c.token;
    if (c.kind == K::Valid) {
      EXPECT_EQ(life.usable, seconds(c.usable)) << c.token;
    }
  }
  // Ends far beyond what the clocks can hold are capped at a day, never UB, whichever rule
  // judges them.
  for (const char* claims : {R"("exp":9223372036854775807)", R"("exp":9223372036854)", R"("exp":99999999999)",
                             R"("exp":9223372036854775807,"iat":-9223372036854775807)"}) {
    for (auto date : {undated, std::optional(std::chrono::sys_seconds(seconds(-4'000'000'000))),
                      std::optional(std::chrono::sys_seconds(seconds(253'402'300'799)))}) {
      const auto life = expiry_from_token(jwt(std::string("{") + claims + "}"), date, now);
      EXPECT_EQ(life.kind, K::Valid) << claims;
      EXPECT_EQ(life.usable, std::chrono::hours(24)) << claims;
      EXPECT_LT(base::RealClock::instance().now().time_since_epoch(),
                base::SteadyTime::max().time_since_epoch() - life.usable)
          << "steady instant overflows: " << claims;
    }
  }

  EXPECT_EQ(email_from_token(jwt(R"({"email":"ada@example.com"})")), "ada@example.com");
  EXPECT_EQ(email_from_token(jwt(R"({"email":""})")), std::nullopt);
  EXPECT_EQ(email_from_token(jwt(R"({"email":null})")), std::nullopt);
  EXPECT_EQ(email_from_token(jwt(R"({"sub":"x"})")), std::nullopt);
  EXPECT_EQ(email_from_token("garbage"), std::nullopt);
}

class TokenProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    client = testing::direct_client(service.origin(), refreshes);
    provider = std::make_shared<TokenProvider>(
        "dev-1", true, TokenProviderDeps{store.refresh_tokens, [this] { return client; }, &clock});
  }
  std::size_t refresh_requests() const { return service.requests_to(kTokenRefreshPath).size(); }
  // date: the answer's Date header instead of the service's own; empty: none.
  void answer_refresh_with(const std::string& access_token, std::optional<std::string> date = std::nullopt) {
    service.add_fault(
        Fault{kTokenRefreshPath, 200, {}, R"({"accessToken":")" + access_token + R"("})", false, 1, std::move(date)});
  }
  // A data call with the token, as the upload makes it: its status.
  int upload_with(const std::string& token) {
    auto r = client->send({"POST",
                           client->url("/sensors/v1/heartbeat"),
                           {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                           R"({"capturedAt":"2026-01-01T00:00:00Z"})"});
    return r ? r->status : 0;
  }

  testing::FakeTokenStore store;
  emulator::ServiceEmulator service;
  base::ManualClock clock{base::UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(seconds(unix_now())))};
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<TokenProvider> provider;
};

TEST_F(TokenProviderTest, NothingStoredIsNotAuthenticatedWithoutARequest) {
  auto r = provider->get_access_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), api::ApiError::not_authenticated());
  EXPECT_EQ(refresh_requests(), 0u);
}

// A store that cannot be read for a while (locked, restarting) keeps the session: the caller
// gets Unavailable and tries again later, one warn line covers the whole stretch, and the
// first read that works again ends it.
TEST_F(TokenProviderTest, AStoreFailureIsUnavailableAndLoggedOncePerStretch) {
  varn::testing::LogCapture log;
  store.store->secret = service.issue_refresh_token("dev-1");
  store.store->fail_load = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(provider->get_access_token().error(),
              api::ApiError::unavailable("Failed to load refresh token: store locked"));
  }
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_EQ(log.take(), std::vector<std::string>{"korvel_app_lib::auth::credentials Failed to load refresh token: "
                                                 "store locked; the stored sign-in is kept and tried again later"});
  store.store->fail_load = false;
  ASSERT_TRUE(provider->get_access_token());
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"korvel_app_lib::auth::credentials The credential store can be read again"});
  provider->set_auth_state(true);
  store.store->fail_load = true;
  EXPECT_FALSE(provider->get_access_token());
  EXPECT_EQ(log.take().size(), 1u) << "a new stretch is logged again";
}

TEST_F(TokenProviderTest, RefreshSendsTheStoredTokenAndCachesUntilAMinuteBeforeExpiry) {
  store.store->secret = service.issue_refresh_token("dev-1");
  auto first = provider->get_access_token();
  ASSERT_TRUE(first) << first.error().to_text();
  auto seen = service.requests_to(kTokenRefreshPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"refreshToken":")" + *store.store->secret + R"(","deviceId":"dev-1"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "");

  // The emulator's tokens live an hour: cached until 60 s before their end.
  clock.advance(seconds(3600 - 62));
  EXPECT_EQ(provider->get_access_token().value(), *first);
  EXPECT_EQ(refresh_requests(), 1u);
  clock.advance(seconds(3));
  // The emulator dates its tokens by the real clock, which this test has overtaken.
  answer_refresh_with(service.make_access_token(unix_now() + 7200));
  ASSERT_TRUE(provider->get_access_token());
  EXPECT_EQ(refresh_requests(), 2u);
}

TEST_F(TokenProviderTest, AnswersOfTheRefreshMapToErrorKinds) {
  store.store->secret = service.issue_refresh_token("dev-1");
  const std::int64_t now = unix_now();
  const struct {
    std::function<void()> arrange;
    api::ApiError expected;
  } cases[] = {
      {[&] {
         service.add_fault(Fault{kTokenRefreshPath, 500, {}, R"({"x":1})", false, 1});
       },
       api::ApiError::other("Token refresh failed", /*transient=*/true)},
      {[&] {
         service.add_fault(Fault{kTokenRefreshPath, 200, {}, R"({"token":"x"})", false, 1});
       },
       api::ApiError::other("error decoding response body")},
      {[&] { answer_refresh_with(service.make_access_token(now - 30)); },
       api::ApiError::other("Refreshed access token is already expired")},
      {[&] {
         service.add_fault(Fault{kTokenRefreshPath, 401, {}, {}, false, 1});
       },
       api::ApiError::unauthorized()},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = provider->get_access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected) << c.expected.to_text();
    EXPECT_FALSE(provider->cached_access_token());
  }
  EXPECT_EQ(refreshes.load(), 0);
}

// The wall clock set back an hour (a fast clock corrected) or a day ahead: the token's life is
// the service's, counted down on the steady clock, and steps of the wall clock change nothing.
TEST_F(TokenProviderTest, AWallClockApartFromTheServicesChangesNoTokensLife) {
  store.store->secret = service.issue_refresh_token("dev-1");
  const std::int64_t real = unix_now();
  // Issued 1000 s before the answer's Date: the Date decides, so it has 2600 s left, not 3600.
  const std::string issued_before = jwt("{\"exp\":" + std::to_string(real + 2600) +
                                        ",\"iat\":" + std::to_string(real - 1000) + "}");
  // Without a Date: "iat" decides.
  const std::string undated = service.make_access_token(real + 3600, {{"iat", real}});
  const struct {
    const char* what;
    std::chrono::seconds wall_offset;
    std::function<void()> arrange;  // none: the emulator's own answer (dated, no "iat")
    std::chrono::seconds life;
  } cases[] = {
      {"an hour behind, dated answer", -seconds(3600), nullptr, seconds(3540)},
      {"a day ahead, dated answer", seconds(86400), nullptr, seconds(3540)},
      {"an hour behind, token with iat", -seconds(3600), [&] { answer_refresh_with(issued_before); }, seconds(2540)},
      {"a day ahead, token with iat", seconds(86400), [&] { answer_refresh_with(issued_before); }, seconds(2540)},
      {"a day ahead, undated token with iat", seconds(86400), [&] { answer_refresh_with(undated, ""); }, seconds(3540)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider->set_auth_state(true);  // empties the cache
    clock.set_utc(base::UtcTime(seconds(real)) + c.wall_offset);
    if (c.arrange) c.arrange();
    const auto before = refresh_requests();
    auto first = provider->get_access_token();
    ASSERT_TRUE(first) << first.error().to_text();
    // The wall clock steps back to the truth, and on by a day: the token stays.
    clock.set_utc(base::UtcTime(seconds(real)));
    EXPECT_EQ(provider->get_access_token().value(), *first);
    clock.set_utc(base::UtcTime(seconds(real + 86400 * 2)));
    EXPECT_EQ(provider->get_access_token().value(), *first);
    clock.advance(c.life - seconds(2));
    EXPECT_EQ(provider->get_access_token().value(), *first);
    EXPECT_EQ(refresh_requests(), before + 1);
    // Its last minute, by the steady clock, is never used.
    clock.advance(seconds(3));
    EXPECT_FALSE(provider->cached_access_token());
  }
}

// A Date or "iat" that lies never keeps a token past its "exp": a token with 70 s left is cached
// for 10 s whatever the answer claims, and each upload after the service's clock has passed
// its end carries a fresh one. One that ends within the minute serves one request, uncached.
TEST_F(TokenProviderTest, AHeaderOrClaimThatLiesNeverKeepsATokenPastItsEnd) {
  store.store->secret = service.issue_refresh_token("dev-1");
  const std::string no_date;
  const struct {
    const char* what;
    std::optional<std::string> date;  // none: the service's own
    std::optional<std::string> iat;   // the claim's JSON value
    std::int64_t life;                // seconds cached; 0: not cached
  } cases[] = {
      {"the service's own Date", std::nullopt, std::nullopt, 10},
      {"Date and iat absent", no_date, std::nullopt, 10},
      {"Date garbage", "soon", std::nullopt, 10},
      {"Date 1970", "Thu, 01 Jan 1970 00:00:00 GMT", std::nullopt, 10},
      {"Date 9999", "Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt, 10},
      {"Date a day old", "day-old", std::nullopt, 10},
      {"Date in the future", "next-week", std::nullopt, 10},
      {"iat garbage", no_date, "\"soon\"", 10},
      {"iat 1970", no_date, "0", 10},
      {"iat 9999", no_date, "253402300799", 10},
      {"iat a day old", no_date, "day-old", 10},
      {"iat in the future, 40 s before exp", no_date, "in-30s", 0},
      {"exp < iat", no_date, "after-exp", 10},
      {"Date 1970 and iat a day old", "Thu, 01 Jan 1970 00:00:00 GMT", "day-old", 10},
  };
  const auto http_date = [](std::int64_t unix) {
    const auto t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider->set_auth_state(true);  // empties the cache
    const std::int64_t now = service.unix_now();
    const std::int64_t exp = now + 70;
    const auto relative = [&](const std::string& v) -> std::string {
      if (v == "day-old") return std::to_string(now - 86400);
      if (v == "next-week") return std::to_string(now + 7 * 86400);
      if (v == "in-30s") return std::to_string(now + 30);
      if (v == "after-exp") return std::to_string(exp + 100);
      return v;
    };
    std::optional<std::string> date = c.date;
    if (date && (*date == "day-old" || *date == "next-week")) date = http_date(std::stoll(relative(*date)));
    nlohmann::json claims = nlohmann::json::object();
    if (c.iat) claims["iat"] = nlohmann::json::parse(relative(*c.iat));
    answer_refresh_with(service.make_access_token(exp, claims), date);
    const auto before = refresh_requests();

    auto first = provider->get_access_token();
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(upload_with(*first), 204);
    if (c.life > 0) {
      clock.advance(seconds(c.life - 1));
      service.advance_clock(seconds(c.life - 1));
      EXPECT_EQ(provider->get_access_token().value(), *first);
      EXPECT_EQ(refresh_requests(), before + 1);
    } else {
      EXPECT_FALSE(provider->cached_access_token());
    }
    // Past the token's end by both clocks: the next upload refreshes once and is let in.
    clock.advance(seconds(71));
    service.advance_clock(seconds(71));
    auto next = provider->get_access_token();
    ASSERT_TRUE(next) << next.error().to_text();
    EXPECT_NE(*next, *first);
    EXPECT_EQ(refresh_requests(), before + 2);
    EXPECT_EQ(upload_with(*next), 204);
  }
  EXPECT_EQ(refreshes.load(), 0);
}

TEST_F(TokenProviderTest, UnreadableExpiryIsCachedForSixtySeconds) {
  store.store->secret = service.issue_refresh_token("dev-1");
  for (const std::string& token : {std::string("opaque-token"), std::string("a.%%%.c"), jwt(R"({"exp":1.9e9})")}) {
    answer_refresh_with(token);
    provider->set_auth_state(true);  // empties the cache
    const auto before = refresh_requests();
    EXPECT_EQ(provider->get_access_token().value(), token);
    clock.advance(seconds(59));
    EXPECT_EQ(provider->get_access_token().value(), token);
    EXPECT_EQ(refresh_requests(), before + 1);
    clock.advance(seconds(2));
    ASSERT_TRUE(provider->get_access_token());
    EXPECT_EQ(refresh_requests(), before + 2) << token;
  }
}

TEST_F(TokenProviderTest, ASessionChangeDuringTheRefreshDropsItsToken) {
  store.store->secret = service.issue_refresh_token("dev-1");
  auto interposed = testing::interposed_client(service.origin(), [this] { provider->set_auth_state(false); });
  provider = std::make_shared<TokenProvider>(
      "dev-1", true, TokenProviderDeps{store.refresh_tokens, [&] { return interposed; }, &clock});
  auto r = provider->get_access_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), api::ApiError::not_authenticated());
  EXPECT_FALSE(provider->cached_access_token());
}

TEST_F(TokenProviderTest, EverySetPublishesANewGenerationToReceiversMadeBefore) {
  provider = std::make_shared<TokenProvider>(
      "dev-1", false, TokenProviderDeps{store.refresh_tokens, [this] { return client; }, &clock});
  auto rx = provider->subscribe_auth_state();
  EXPECT_FALSE(rx.changed()) << "the value at subscription counts as seen";
  EXPECT_EQ(rx.peek(), (AuthState{1, false}));
  provider->set_auth_state(true);
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.borrow_and_mark_seen(), (AuthState{2, true}));
  provider->set_auth_state(true);
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.borrow_and_mark_seen(), (AuthState{3, true}));
}

// Sign-outs and sign-ins landing together: whatever order their publishes run in, a receiver
// never sees the generation go back, and the watch ends at the value of the last generation.
TEST_F(TokenProviderTest, RacingSetsLeaveTheWatchAtTheLaterGeneration) {
  provider = std::make_shared<TokenProvider>(
      "dev-1", true, TokenProviderDeps{store.refresh_tokens, [this] { return client; }, &clock});
  constexpr int kSetsPerWriter = 50'000;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<bool> writing{true};
  std::atomic<std::uint64_t> sets{0};
  std::atomic<int> went_back{0};
  auto writer = [&](bool signed_in) {
    for (int i = 0; i < kSetsPerWriter && std::chrono::steady_clock::now() < give_up; ++i) {
      provider->set_auth_state(signed_in);
      ++sets;
    }
  };
  // Readers keep the watch's lock busy, so the writers queue on it together.
  auto reader = [&] {
    auto rx = provider->subscribe_auth_state();
    std::uint64_t highest = 0;
    while (writing) {
      const std::uint64_t seen = rx.peek().generation;
      if (seen < highest) ++went_back;
      highest = std::max(highest, seen);
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(reader);
  std::vector<std::thread> writers;
  for (bool signed_in : {false, true, false, true}) writers.emplace_back(writer, signed_in);
  for (auto& w : writers) w.join();
  writing = false;
  for (auto& r : readers) r.join();
  EXPECT_EQ(went_back.load(), 0) << "of " << sets.load() << " sets";
  EXPECT_EQ(provider->auth_state().generation, 1 + sets.load());
}

}  // namespace
}  // namespace varn::auth
