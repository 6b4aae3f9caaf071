// Browser sign-in against the service emulator on the headless framework: the authorisation
// page is opened through the recorded opener, the test follows the emulator's page like a
// browser would, and the callback link comes back through a second launch.
#include "auth/fake_credential_store.hpp"
#include "auth/pkce.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/signin.hpp"
#include "auth/support.hpp"
#include "auth/token_provider.hpp"
#include "base/text/base64url.hpp"
#include "base/text/url.hpp"
#include "service_emulator.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

#include <korvel/plugins.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace varn::auth {
namespace {

using korvel::Json;

// Fills any buffer by cycling through the scripted bytes from index 0 on every call, so a
// generator that asks for as many bytes as were scripted gets exactly those bytes back.
class ScriptedRandom final : public base::crypto::RandomSource {
 public:
  explicit ScriptedRandom(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<base::Unit> fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes_[i % bytes_.size()]);
    return base::Unit{};
  }

 private:
  std::string bytes_;
};

// The 43-character verifier decodes to 32 bytes. Scripting those bytes makes the generated pair
// deterministic: its verifier must re-encode to the same text, and its challenge must equal the
// fixed expected string.
TEST(Pkce, Rfc7636AppendixBVector) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  ScriptedRandom rfc_octets(base::text::base64url_decode(verifier).value());
  const PkcePair pair = generate_pkce_pair(rfc_octets);
  EXPECT_EQ(pair.verifier, verifier);
  EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Two pairs from the real random source. The verifiers and challenge are 43 characters of the
// unpadded URL-safe alphabet (no '='), the two verifiers differ, and the challenge is reproducible
// from its verifier alone.
TEST(Pkce, FreshPairsAreUnpaddedUrlSafeAndDiffer) {
  const PkcePair a = generate_pkce_pair(), b = generate_pkce_pair();
  for (const auto* text : {&a.verifier, &a.challenge, &b.verifier}) {
    EXPECT_EQ(text->size(), 43u);
    EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
}

TEST(BrowserAddress, OnlyHttpsOrLoopbackHttpIsOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"https://login.example.com/authorize?x=1", true},
      {"HTTPS://LOGIN.EXAMPLE.COM/", true},
      {"http://127.0.0.1:8080/emulator/login", true},
      {"http://localhost/login", true},
      {"http://[::1]:9/x", true},
      {"http://login.example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"ms-settings:privacy", false},
      {"javascript:alert(1)", false},
      {"/relative/path", false},
      {"", false},
  };
  // ok() of the check is compared with the expected outcome; the address is printed on failure so
  // a failing row can be identified.
  for (const auto& [address, opened] : cases) EXPECT_EQ(check_browser_address(address).ok(), opened) << address;
}

// The application as the shell assembles it, reduced to what sign-in touches.
class SignInTest : public ::testing::Test {
 protected:
  // The emulator is started first so its origin exists for the client. A fake store is the
  // default, which a test can swap with use_store. The single-instance callback forwards a second
  // launch's arguments to the deep-link plugin, whose new-url event then starts the callback task
  // below.
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    client = testing::direct_client(service.origin(), refreshes);
    use_store(fake.store);

    korvel::Builder builder;
    builder.plugin(std::make_shared<korvel::OpenerPlugin>())
        .plugin(std::make_shared<korvel::SingleInstancePlugin>(
            [](const korvel::AppHandle& app, std::vector<std::string> args, std::string) {
              // If no plugin named "deep-link" is present, or it has another type, the cast yields
              // null and the arguments are dropped without any event.
              if (auto* links = dynamic_cast<korvel::DeepLinkPlugin*>(app.plugin("deep-link")))
                links->handle_cli_arguments(args);
            }))
        .plugin(std::make_shared<korvel::DeepLinkPlugin>());
    // The shared PkceState is the same object later passed in deps(), so the app and the tests
    // observe one pending verifier.
    builder.manage(pkce);
    auto ctx = korvel::testing::test_context();
    // Registers plovanti-desktop as the deep-link scheme in the test configuration before the app
    // is built from it.
    ctx.config.plugins["deep-link"]["desktop"]["schemes"] = Json::array({"plovanti-desktop"});
    app.emplace(std::move(builder), std::move(ctx));
    for (const char* name : {"auth-completed", "auth-error"}) {
      // Each listener tags its payload with its own event name, so wait_events returns the events
      // in arrival order with their kinds.
      handle().listen(name, [this, n = std::string(name)](const Json& payload) { seen.emplace_back(n, payload); });
    }
    handle().listen(korvel::DeepLinkPlugin::kNewUrlEvent, [this](const Json& payload) {
      // The new-url payload is read as a list of link strings. Fresh deps are built at that
      // moment, so a store swapped by use_store is picked up.
      start_auth_callback_task(handle(), deps(), payload.get<std::vector<std::string>>());
    });
  }
  const korvel::AppHandle& handle() { return app->handle; }

  // The refresh tokens go to `store`, read by a new provider (before anything else happens).
  void use_store(std::shared_ptr<CredentialStore> store) {
    // The provider is rebuilt around the new store and re-subscribed. The client lambda captures
    // this, so the provider reads the current client on each use.
    refresh_tokens = std::make_shared<const RefreshTokenStore>(std::move(store));
    provider = std::make_shared<TokenProvider>("dev-1", false,
                                               TokenProviderDeps{refresh_tokens, [this] { return client; }});
    states = provider->subscribe_auth_state();
  }
  // Built anew on each call from the current members, so it always reflects the latest use_store.
  SigninDeps deps() { return SigninDeps{client, refresh_tokens, device, provider, pkce, base::TaskRuntime::global()}; }

  // Pumps the event loop until `count` sign-in events arrived (bounded).
  std::vector<std::pair<std::string, Json>> wait_events(std::size_t count) {
    // Bounded at 20 s. If fewer events arrive, the shorter list is returned, and callers assert
    // its size.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      app->backend->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more pump after the loop lets events queued after the count was reached show up. Calls
    // with a count of 0 rely on this single pump.
    app->backend->pump();
    // Clears seen, so the next wait starts with an empty list.
    return std::exchange(seen, {});
  }

  // start_oauth, then the browser: the opened address, and the emulator's page that links
  // back to the program. Returns the page's link with the given id.
  std::string browse(const std::string& link_id = "continue") {
    EXPECT_TRUE(start_oauth(handle(), deps(), "microsoft").ok());
    const auto opened = app->backend->opened();
    EXPECT_FALSE(opened.empty());
    if (opened.empty()) return {};
    // The recorded opener prefixes each opened address with "url:"; the latest entry is the one
    // start_oauth just opened.
    const std::string address = opened.back().substr(std::string("url:").size());
    auto url = base::text::parse_url(address).value();
    httplib::Client browser(service.origin());
    auto page = browser.Get(url.path() + "?" + url.query().value_or(""));
    EXPECT_TRUE(page && page->status == 200);
    if (!page) return {};
    const std::string marker = "id=\"" + link_id + "\" href=\"";
    const auto at = page->body.find(marker);
    EXPECT_NE(at, std::string::npos);
    std::string link = page->body.substr(at + marker.size());
    link = link.substr(0, link.find('"'));
    // The page's href is HTML-escaped, so each &amp; is turned back into & before the link is
    // handed to the callback.
    for (std::size_t p; (p = link.find("&amp;")) != std::string::npos;) link.replace(p, 5, "&");
    return link;
  }

  emulator::ServiceEmulator service;
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
  testing::FakeTokenStore fake;
  std::shared_ptr<const RefreshTokenStore> refresh_tokens;
  std::shared_ptr<base::os::DeviceIdSource> device = std::make_shared<testing::FixedDeviceId>("dev-1");
  std::shared_ptr<PkceState> pkce = std::make_shared<PkceState>();
  std::shared_ptr<TokenProvider> provider;
  std::optional<base::WatchReceiver<AuthState>> states;
  std::optional<korvel::testing::TestApp> app;
  std::vector<std::pair<std::string, Json>> seen;
};

TEST_F(SignInTest, BrowserSignInThroughASecondLaunchStoresTheTokenAndSignsInOnce) {
  // A real platform credential store under its own service name replaces the fake. It is emptied
  // before the run so a token left by an earlier run cannot satisfy the checks.
  auto store = make_platform_credential_store("plovanti-varn-signin-test", "refresh-token");
  ASSERT_TRUE(store) << store.error();
  use_store(*store);
  ASSERT_TRUE((*store)->remove());

  // Recorded now, so the sign-in can be shown to advance the generation by exactly one.
  const auto first_generation = provider->auth_state().generation;
  const std::string link = browse();
  const auto authorize = service.requests_to(kAuthorizePath);
  ASSERT_EQ(authorize.size(), 1u);
  // Exactly three parameters, in this order: the challenge, the provider and the device id.
  ASSERT_EQ(authorize[0].query.size(), 3u);
  EXPECT_EQ(authorize[0].query[0].first, "codeChallenge");
  EXPECT_EQ(authorize[0].query[1], std::make_pair(std::string("provider"), std::string("microsoft")));
  EXPECT_EQ(authorize[0].query[2], std::make_pair(std::string("deviceId"), std::string("dev-1")));

  // Simulates another launch with the program path and the link as argv, and "/" as the working
  // directory. The link reaches the callback only through the single-instance and deep-link path.
  app->backend->second_launch({"/opt/plovanti/plovanti-varn", link}, "/");
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::string("auth-completed"), Json(nullptr)));

  auto stored = (*store)->load();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(service.requests_to(kTokenExchangePath).size(), 1u);
  // One new session: the generation moved once.
  EXPECT_TRUE(states->changed());
  EXPECT_EQ(states->borrow_and_mark_seen(), (AuthState{first_generation + 1, true}));
  // The access token comes from the stored refresh token.
  EXPECT_TRUE(provider->get_access_token().ok());
  // Leaves the session keyring without the test's token.
  EXPECT_TRUE((*store)->remove());
}

// Cases run in order and share state. The single good link from browse keeps its verifier pending
// through every ignored or refused link, is consumed by "refused, then the good link", and then
// the same link finds nothing. Links with another scheme, path, host case, a trailing slash or no
// host produce no event at all.
TEST_F(SignInTest, CallbackLinksAsATable) {
  auto& store = fake;
  varn::testing::LogCapture log;
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> links;
    std::vector<std::pair<std::string, Json>> events;
    bool verifier_left;
  };
  const std::string good = browse();
  const std::vector<Case> cases = {
      {"another scheme", [] { return std::vector<std::string>{"https://auth/callback?code=x"}; }, {}, true},
      {"another path", [] { return std::vector<std::string>{"plovanti-desktop://auth/other?code=x"}; }, {}, true},
      {"trailing slash", [] { return std::vector<std::string>{"plovanti-desktop://auth/callback/?code=x"}; }, {}, true},
      {"host in capitals",
       [] { return std::vector<std::string>{"plovanti-desktop://AUTH/callback?code=x"}; },
       {},
       true},
      {"no host", [] { return std::vector<std::string>{"plovanti-desktop:auth/callback?code=x"}; }, {}, true},
      {"not a URL",
       [] { return std::vector<std::string>{"not a link"}; },
       {{"auth-error", "Invalid deep-link URL"}},
       true},
      {"refused with a description",
       [] {
         return std::vector<std::string>{
             "plovanti-desktop://auth/callback?error=access_denied&error_description=No+way%0Aforged&code=x"};
       },
       {{"auth-error", "Auth failed: No way\nforged"}},
       true},
      {"refused without a description",
       [] { return std::vector<std::string>{"plovanti-desktop://auth/callback?error=access_denied"}; },
       {{"auth-error", "Auth failed: access_denied"}},
       true},
      {"empty description",
       [] { return std::vector<std::string>{"plovanti-desktop://auth/callback?error=e&error_description="}; },
       {{"auth-error", "Auth failed: "}},
       true},
      {"no query",
       [] { return std::vector<std::string>{"plovanti-desktop://auth/callback"}; },
       {{"auth-error", "Missing 'code' parameter in auth callback URL"}},
       true},
      {"refused, then the good link",
       [&] {
         return std::vector<std::string>{"plovanti-desktop://auth/callback?error=x", good};
       },
       {{"auth-error", "Auth failed: x"}, {"auth-completed", nullptr}},
       false},
      {"the same link again",
       [&] { return std::vector<std::string>{good}; },
       {{"auth-error", "No pending PKCE state — unexpected or duplicate auth callback"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the handler directly with the link list, bypassing the second-launch route.
    handle_auth_callback(handle(), deps(), c.links());
    auto events = wait_events(c.events.size());
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].first, c.events[i].first);
      // String payloads are compared by prefix only, so messages may carry extra text after the
      // expected start.
      if (c.events[i].second.is_string() && events[i].second.is_string()) {
        EXPECT_TRUE(events[i].second.get<std::string>().starts_with(c.events[i].second.get<std::string>()))
            << events[i].second;
      }
    }
    // One error line for each refused link, one line (with no secret in it) for a sign-in.
    std::vector<std::string> lines, signed_in;
    // Every captured line without the error prefix counts as a sign-in line, so any unexpected log
    // line fails the equality check below.
    for (auto& line : log.take())
      (line.starts_with("korvel_app_lib Auth callback error: ") ? lines : signed_in).push_back(std::move(line));
    std::size_t errors = 0, completed = 0;
    for (const auto& e : c.events) {
      errors += e.first == "auth-error";
      completed += e.first == "auth-completed";
    }
    ASSERT_EQ(lines.size(), errors);
    // The "No+way%0Aforged" description decodes to a newline in the event. Its log line must still
    // stay on one line.
    for (const auto& line : lines)
      EXPECT_EQ(line.find('\n'), std::string::npos) << "a link's text must not start a new log line";
    EXPECT_EQ(signed_in, std::vector<std::string>(completed, "korvel_app_lib Signed in: the sign-in is stored"));
    EXPECT_EQ(pkce->has_pending(), c.verifier_left);
  }
  // Across all cases only one token was stored and only one exchange reached the service.
  EXPECT_EQ(store.store->secret.has_value(), true);
  EXPECT_EQ(service.requests_to(kTokenExchangePath).size(), 1u);
}

TEST_F(SignInTest, AnEmptyCodeIsExchangedAndTheServiceDecides) {
  (void)browse();
  // An empty code is not rejected locally; it is still sent to the service.
  handle_auth_callback(handle(), deps(), {"plovanti-desktop://auth/callback?code="});
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, "Token exchange failed (400 Bad Request)");
  const auto exchange = service.requests_to(kTokenExchangePath);
  ASSERT_EQ(exchange.size(), 1u);
  // The exchange body is JSON with the code, device id and verifier, in that field order.
  EXPECT_TRUE(exchange[0].body.starts_with("{\"code\":\"\",\"deviceId\":\"dev-1\",\"codeVerifier\":\""))
      << exchange[0].body;
  // The verifier is consumed even though the exchange failed.
  EXPECT_FALSE(pkce->has_pending());
}

TEST_F(SignInTest, AFailedAuthorizeKeepsThePreviousVerifierAndAProviderIsFormEncoded) {
  const std::string good = browse();
  service.add_fault(testing::fault(kAuthorizePath, 503));
  // A provider containing a space checks how the query is encoded; the emulator sees it decoded
  // back to "a b".
  auto failed = start_oauth(handle(), deps(), "a b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Authorize request failed (503 Service Unavailable)");
  const auto authorize = service.requests_to(kAuthorizePath);
  ASSERT_EQ(authorize.size(), 2u);
  EXPECT_EQ(authorize[1].query[1].second, "a b");
  // The earlier link still completes, so the failed authorize did not replace the pending
  // verifier.
  handle_auth_callback(handle(), deps(), {good});
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth-completed");
}

TEST_F(SignInTest, AnAuthorisationAddressThatIsNoHttpsPageIsNotOpened) {
  // The scripted authorize answer returns 200 with a file address as authUrl.
  service.add_fault(testing::fault(kAuthorizePath, 200, std::string(R"({"authUrl":"file:///etc/passwd"})")));
  auto started = start_oauth(handle(), deps(), "microsoft");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to open browser: ")) << started.error();
  EXPECT_TRUE(app->backend->opened().empty());
  // The verifier is still pending after the refusal, so it was stored before the browser address
  // was checked.
  EXPECT_TRUE(pkce->has_pending());
}

}  // namespace
}  // namespace varn::auth
