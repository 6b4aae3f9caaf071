// Session invalidation and the session commands on the headless framework, with the service
// emulator behind the token provider.
#include "auth/commands.hpp"
#include "auth/fake_credential_store.hpp"
#include "auth/session.hpp"
#include "auth/support.hpp"
#include "auth/token_provider.hpp"
#include "base/runtime/single_flight.hpp"
#include "base/tests/runtime/single_flight_probe.hpp"
#include "base/text/base64url.hpp"
#include "service_emulator.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

namespace {

using emulator::Fault;
using korvel::Json;

// Records every emission of the three auth events with its payload, so a test can check exactly
// which events a command sent.
struct Events {
  explicit Events(korvel::testing::TestApp& app) : app(app) {
    for (const char* name : {"auth-state-changed", "auth-error", "auth-completed"}) {
      // The listener captures this, so an Events must stay where it was built; the fixture builds
      // it in place inside an optional.
      app.handle.listen(name, [this, n = std::string(name)](const Json& payload) { seen.emplace_back(n, payload); });
    }
  }
  std::vector<std::pair<std::string, Json>> take() {
    // Emissions are delivered only when the backend is pumped, so take pumps before reading.
    app.backend->pump();
    // Clears the record, so each take returns only what happened since the last one.
    return std::exchange(seen, {});
  }
  korvel::testing::TestApp& app;
  std::vector<std::pair<std::string, Json>> seen;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    client = testing::direct_client(service.origin(), refreshes);
    // The provider starts signed in, at generation 1, as later expectations such as {3, true}
    // after one sign-out and one sign-in show.
    provider = std::make_shared<TokenProvider>("dev-1", true,
                                               TokenProviderDeps{store.refresh_tokens, [this] { return client; }});
    korvel::Builder builder;
    builder.manage(provider);
    app.emplace(std::move(builder));
    // Needs the app, so it comes last.
    events.emplace(*app);
  }
  const korvel::AppHandle& handle() { return app->handle; }
  // The program's deps for ending a session, over this test's store and reactivation.
  SessionDeps deps() {
    // A test that sets refresh_tokens, such as the gated one, replaces the fake's store here.
    return SessionDeps{refresh_tokens ? refresh_tokens : store.refresh_tokens, provider, recovery, reactivation};
  }

  testing::FakeTokenStore store;
  std::shared_ptr<const RefreshTokenStore> refresh_tokens;  // unset: the fake's
  ManagedReactivation reactivation;
  std::shared_ptr<base::SingleFlight<Unit>> recovery = std::make_shared<base::SingleFlight<Unit>>();
  emulator::ServiceEmulator service;
  // Passed to the test clients, which count the refresh requests they send.
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<TokenProvider> provider;
  std::optional<korvel::testing::TestApp> app;
  std::optional<Events> events;
};

TEST_F(SessionTest, LogoutWithoutManagedPolicyForgetsTheTokenAndTellsThePage) {
  // Logout succeeds whether or not a token is stored. On the second pass the state is already
  // signed out, yet the generation still rises by one.
  for (bool stored : {true, false}) {
    if (stored) store.store->secret = "rt-1";
    const auto before = provider->auth_state().generation;
    EXPECT_EQ(logout(handle(), deps()).value(), Json(nullptr));
    EXPECT_FALSE(store.store->secret);
    EXPECT_EQ(provider->auth_state(), (AuthState{before + 1, false}));
    const auto seen = events->take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("auth-state-changed"), Json(false)));
  }
}

TEST_F(SessionTest, ManagedComputersAreActivatedAgainInsteadOfSignedOut) {
  store.store->secret = "rt-1";
  // Returning a value means the computer was handled as managed, so logout reports that result
  // instead of signing out.
  reactivation = [this](const korvel::AppHandle& app) -> std::optional<Result<Unit>> {
    (void)store.refresh_tokens->save_refresh_token("rt-managed");
    provider->set_auth_state(true);
    (void)app.emit("auth-completed", nullptr);
    return Result<Unit>(Unit{});
  };
  EXPECT_EQ(logout(handle(), deps()).value(), Json(nullptr));
  EXPECT_EQ(store.store->secret, "rt-managed");
  // Starting at 1, logout's sign-out makes 2 and the helper's sign-in makes 3.
  EXPECT_EQ(provider->auth_state(), (AuthState{3, true})) << "false, then true, each a generation";
  auto seen = events->take();
  ASSERT_EQ(seen.size(), 1u);
  // Only the helper's event arrives: no auth-state-changed is sent when reactivation handles the
  // logout.
  EXPECT_EQ(seen[0].first, "auth-completed");

  reactivation = [](const korvel::AppHandle&) -> std::optional<Result<Unit>> {
    return Result<Unit>(err("helper failed"));
  };
  // The helper's error text becomes logout's error and the payload of auth-error.
  EXPECT_EQ(logout(handle(), deps()).error(), "helper failed");
  seen = events->take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("auth-error"), Json("helper failed")));

  // Policy present but no helper: the seam answers "not managed".
  reactivation = [](const korvel::AppHandle&) { return std::optional<Result<Unit>>(); };
  // An empty answer falls back to the plain sign-out of the first test.
  EXPECT_TRUE(logout(handle(), deps()));
  EXPECT_EQ(events->take()[0].first, "auth-state-changed");
}

TEST_F(SessionTest, FailedDeletionChangesNothingAndIsReportedToThePage) {
  store.store->secret = "rt-1";
  store.store->fail_remove = true;
  const auto before = provider->auth_state();
  // The store's own error text follows the fixed prefix.
  EXPECT_EQ(logout(handle(), deps()).error(), "Failed to delete refresh token: store locked");
  // Neither the state nor the stored token changes when deletion fails.
  EXPECT_EQ(provider->auth_state(), before);
  EXPECT_EQ(store.store->secret, "rt-1");
  const auto seen = events->take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("auth-error"), Json("Failed to delete refresh token: store locked")));
}

// A store whose deletion waits until the test lets it go.
class GatedStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> load() override { return std::optional<std::string>("rt"); }
  Result<Unit> save(const std::string&) override { return Unit{}; }
  // Counts each call before blocking, so the test can tell how many recoveries reached the store.
  Result<Unit> remove() override {
    std::unique_lock lock(mutex);
    ++removes;
    // The predicate copes with spurious wakeups and with release coming before the wait.
    cv.wait(lock, [&] { return open; });
    return Unit{};
  }
  void release() {
    std::lock_guard lock(mutex);
    // Set under the lock, so a waiting remove cannot miss the notification.
    open = true;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int removes = 0;
};

TEST_F(SessionTest, ConcurrentUnauthorizedAnswersShareOneRecovery) {
  auto gated = std::make_shared<GatedStore>();
  refresh_tokens = std::make_shared<const RefreshTokenStore>(gated);
  // Copied once, so all four threads share one recovery flight.
  const SessionDeps session = deps();
  using Probe = base::testing::SingleFlightProbe;
  const auto before = provider->auth_state().generation;
  std::vector<std::thread> callers;
  // Each slot starts as an error, so a thread that never stores its result fails the check below.
  std::vector<Result<Unit>> outcomes(4, Result<Unit>(err("not run")));
  callers.emplace_back([&] { outcomes[0] = invalidate_session(handle(), session); });
  while (!Probe::busy(*session.recovery_flight)) std::this_thread::yield();
  for (int i = 1; i < 4; ++i) callers.emplace_back([&, i] { outcomes[i] = invalidate_session(handle(), session); });
  // Releasing before all three have joined could let a late caller start a second recovery and
  // delete twice.
  ASSERT_TRUE(Probe::wait_for_followers(*session.recovery_flight, 3, std::chrono::seconds(10)));
  gated->release();
  for (auto& t : callers) t.join();
  for (const auto& o : outcomes) EXPECT_TRUE(o);
  EXPECT_EQ(gated->removes, 1);
  // One recovery means one sign-out: one generation step and one event.
  EXPECT_EQ(provider->auth_state().generation, before + 1);
  EXPECT_EQ(events->take().size(), 1u);
}

TEST_F(SessionTest, SessionCommandsAgainstTheService) {
  // Nothing stored: no request at all.
  EXPECT_EQ(is_authenticated(*store.refresh_tokens).value(), Json(false));
  EXPECT_EQ(get_session_user(handle(), deps()).error(), "Not authenticated");
  EXPECT_TRUE(service.requests().empty());

  // The emulator issues a token it accepts for device "dev-1".
  store.store->secret = service.issue_refresh_token("dev-1");
  EXPECT_EQ(is_authenticated(*store.refresh_tokens).value(), Json(true));
  EXPECT_EQ(get_session_user(handle(), deps()).value().dump(), R"({"email":"ada@example.com"})");

  // A token without an e-mail claim.
  provider->set_auth_state(true);
  // The emulator answers the next refresh with status 200 and an access token whose middle part
  // encodes only a "sub" claim.
  service.add_fault(
      Fault{kTokenRefreshPath,
            200,
            {},
            R"({"accessToken":"a.)" + base::text::base64url_encode(std::string(R"({"sub":"x"})")) + R"(.c"})",
            false,
            1});
  EXPECT_EQ(get_session_user(handle(), deps()).value().dump(), R"({"email":null})");

  // The service rejects the refresh token: it is deleted, the page told, and the next call
  // answers at once.
  provider->set_auth_state(true);
  service.revoke_refresh_tokens();
  (void)events->take();
  EXPECT_EQ(get_session_user(handle(), deps()).error(), "Not authenticated");
  EXPECT_FALSE(store.store->secret);
  EXPECT_EQ(provider->auth_state().signed_in, false);
  EXPECT_EQ(events->take().at(0), std::make_pair(std::string("auth-state-changed"), Json(false)));
  // With the token deleted, the next call must answer without another refresh request.
  const auto requests = service.requests_to(kTokenRefreshPath).size();
  EXPECT_EQ(get_session_user(handle(), deps()).error(), "Not authenticated");
  EXPECT_EQ(service.requests_to(kTokenRefreshPath).size(), requests);
}

TEST_F(SessionTest, UnreachableServiceGivesTheNetworkTextAndKeepsTheToken) {
  store.store->secret = "rt-kept";
  // Starting and stopping gives a port on which nothing listens.
  emulator::ServiceEmulator gone;
  const int port = gone.start();
  gone.stop();
  // The provider's getter now returns this client.
  client = testing::direct_client("http://127.0.0.1:" + std::to_string(port), refreshes);
  const auto text = get_session_user(handle(), deps()).error();
  EXPECT_TRUE(text.starts_with("Couldn't connect to server")) << text;
  EXPECT_TRUE(text.ends_with("[connect]")) << text;
  // A connection failure is not a rejection, so the token stays and one refresh attempt was made.
  EXPECT_EQ(store.store->secret, "rt-kept");
  EXPECT_EQ(refreshes.load(), 1);
}

TEST_F(SessionTest, WithoutAProviderTheUserIsUnknown) {
  store.store->secret = "rt";
  korvel::testing::TestApp bare;
  // No provider in the deps gives this error before any token is read.
  EXPECT_EQ(get_session_user(bare.handle, SessionDeps{store.refresh_tokens, nullptr, recovery, {}}).error(),
            "Auth not initialized");
}

// A 401 that belongs to a session which ended while its refresh was under way must not
// delete the token of the sign-in that replaced it.
TEST_F(SessionTest, StaleUnauthorizedAnswerLeavesANewerSignInAlone) {
  store.store->secret = "rt-old-and-revoked";
  // The hook runs during the first request only: it stores a new token and signs in, as a new
  // sign-in would while the old token's refresh is under way.
  client = testing::interposed_client(service.origin(), [this, first = true]() mutable {
    if (!std::exchange(first, false)) return;
    store.store->secret = "rt-new";
    provider->set_auth_state(true);
  });
  // The service answers 401 for the old token, yet the store and the state keep the new sign-in
  // and no event is sent.
  EXPECT_EQ(get_session_user(handle(), deps()).error(), "Not authenticated");
  EXPECT_EQ(store.store->secret, "rt-new");
  EXPECT_TRUE(provider->auth_state().signed_in);
  EXPECT_TRUE(events->take().empty());
}

}  // namespace
}  // namespace varn::auth
