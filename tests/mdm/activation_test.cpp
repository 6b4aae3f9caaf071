// Managed activation against the service emulator, with the fake broker helper as a real
// child process and the cache file in a temporary folder.
#include "auth/fake_credential_store.hpp"
#include "auth/session.hpp"
#include "auth/signin.hpp"
#include "auth/support.hpp"
#include "auth/token_provider.hpp"
#include "base/runtime/single_flight.hpp"
#include "base/tests/runtime/single_flight_probe.hpp"
#include "mdm/activation.hpp"
#include "mdm/client_config.hpp"
#include "mdm/fake_policy_source.hpp"
#include "mdm/platform/policy_source_linux.hpp"
#include "mdm/watched_runner.hpp"
#include "service_emulator.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <unistd.h>

namespace varn::mdm {

using base::err;
using base::Result;
using base::Unit;

namespace {

namespace fs = std::filesystem;
using korvel::Json;

// The client id the emulator's config answer carries; the activation body's entraToken equals it,
// so the fake helper's token carries the client id it was given.
constexpr const char* kServiceClientId = "00000000-0000-4000-8000-00000000e17a";

using testing::FakePolicySource;
using testing::WatchedRunner;

// Each test gets a started emulator, a random temporary folder for the cache file, a fake token
// store, a fake policy, a helper runner that counts runs and records ids, and a test app listening
// for three auth events. The deps built from these share one clock, one policy and one activation
// guard across calls.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port above 0 means the emulator is listening.
    ASSERT_GT(service.start(), 0);
    client = auth::testing::direct_client(service.origin(), refreshes);
    std::random_device rd;
    // Two random numbers in the name keep runs from sharing a folder.
    dir = fs::temp_directory_path() / ("varn-activation-" + std::to_string(rd()) + std::to_string(rd()));
    cache = dir / "roaming" / "com.example.test" / kClientConfigFile;
    // helper_present is read on each call, so a test can switch the helper off and on between
    // calls.
    locate_helper = [this]() -> Result<fs::path> {
      if (!helper_present) return err("MSAL broker helper not found at x — is the sidecar bundled?");
      return fs::path(VARN_FAKE_BROKER_HELPER);
    };
    // args[1] is the client id passed to the helper. With hold_helper_for set, the run waits for
    // that many followers to join the activation guard, so overlapping callers must join the one
    // flight rather than start their own.
    helper_runner = std::make_shared<WatchedRunner>([this](const std::vector<std::string>& args) {
      ++helper_runs;
      {
        std::lock_guard lock(mutex);
        helper_ids.push_back(args.at(1));  // after "--client-id"
      }
      if (hold_helper_for) {
        (void)base::testing::SingleFlightProbe::wait_for_followers(*activation_flight, hold_helper_for,
                                                                   std::chrono::seconds(20));
      }
    });
    // The provider loads and saves through the fake store and reads the fixture's client on each
    // use.
    provider = std::make_shared<auth::TokenProvider>(
        "dev-1", false, auth::TokenProviderDeps{store.refresh_tokens, [this] { return client; }});
    app.emplace();
    for (const char* name : {"auth-completed", "auth-error", "auth-state-changed"}) {
      // Each event is kept with its name in arrival order until events() takes them.
      app->handle.listen(name, [this, n = std::string(name)](const Json& payload) { seen.emplace_back(n, payload); });
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const korvel::AppHandle& handle() { return app->handle; }

  // The program's deps for activation and for ending a session, over this test's pieces.
  ActivationDeps deps() {
    // Built fresh on each call, but every instance shares the fixture's store, policy, clock,
    // runner and activation guard; the cache locator always answers with the fixture's path.
    return ActivationDeps{
        auth::SigninDeps{client, store.refresh_tokens, device, provider, nullptr, base::TaskRuntime::global()},
        policy,
        locate_helper,
        helper_runner,
        [this](const korvel::AppHandle&) { return std::optional<fs::path>(cache); },
        clock,
        activation_flight};
  }
  auth::SessionDeps session_deps() {
    // Recovery reactivates through the same deps, so invalidating a session can join an activation
    // already in flight.
    return auth::SessionDeps{store.refresh_tokens, provider, recovery_flight, managed_reactivation(deps())};
  }

  std::vector<std::pair<std::string, Json>> events(std::size_t at_least = 0) {
    // Pumps the backend until at least at_least events have arrived or 20 s have passed, then
    // hands them over and clears the list; with 0 it pumps once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      app->backend->pump();
      if (seen.size() >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::exchange(seen, {});
  }
  void write_cache(const std::string& id, std::int64_t age_seconds) {
    fs::create_directories(cache.parent_path());
    // The written timestamp is age_seconds before the manual clock's now, so 3600 makes a cache
    // one hour old.
    std::ofstream(cache, std::ios::binary)
        << client_config_text(id, unix_seconds(clock.utc_now()) - static_cast<std::uint64_t>(age_seconds));
  }
  std::string cache_bytes() {
    std::ifstream in(cache, std::ios::binary);
    // A missing cache file reads as an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  auth::testing::FakeTokenStore store;
  std::shared_ptr<base::os::DeviceIdSource> device = std::make_shared<auth::testing::FixedDeviceId>("dev-1");
  std::function<Result<fs::path>()> locate_helper;
  std::shared_ptr<ProcessRunner> helper_runner;
  emulator::ServiceEmulator service;
  std::atomic<int> refreshes{0};
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<FakePolicySource> policy = std::make_shared<FakePolicySource>();
  base::ManualClock clock;
  // The program's two guards, one each for activation and session recovery.
  std::shared_ptr<base::SingleFlight<Unit>> activation_flight = std::make_shared<base::SingleFlight<Unit>>();
  std::shared_ptr<base::SingleFlight<Unit>> recovery_flight = std::make_shared<base::SingleFlight<Unit>>();
  fs::path dir, cache;
  // Read by locate_helper on each call.
  bool helper_present = true;
  // 0 lets the helper run without waiting for followers.
  std::size_t hold_helper_for = 0;
  std::atomic<int> helper_runs{0};
  std::mutex mutex;
  // Guarded by mutex, since the runner may be called off the test thread.
  std::vector<std::string> helper_ids;
  std::shared_ptr<auth::TokenProvider> provider;
  std::optional<korvel::testing::TestApp> app;
  std::vector<std::pair<std::string, Json>> seen;
};

TEST_F(ActivationTest, ThreeOverlappingCallersShareOneActivation) {
  store.store->secret = "rt-old";
  // With two followers awaited, the helper runs only after the retry and the invalidation have
  // both joined the startup activation.
  hold_helper_for = 2;  // the helper runs once the other two callers have joined
  // The generation is taken beforehand; it must grow once the activation signs in.
  const auto generation = provider->auth_state().generation;
  startup_activation_task(handle(), deps());
  std::optional<Result<Unit>> retried, invalidated;
  std::thread retry([&] { retried = activate_managed_device(handle(), deps()); });
  std::thread invalidation([&] { invalidated = auth::invalidate_session(handle(), session_deps()); });
  // Waits for the first event; a second check below confirms no other follows.
  const auto seen_events = events(1);
  retry.join();
  invalidation.join();
  ASSERT_TRUE(retried && *retried);
  ASSERT_TRUE(invalidated && *invalidated);
  ASSERT_EQ(seen_events.size(), 1u);
  EXPECT_EQ(seen_events[0], std::make_pair(std::string("auth-completed"), Json(nullptr)));
  EXPECT_TRUE(events().empty());

  EXPECT_EQ(helper_runs.load(), 1);
  EXPECT_EQ(service.requests_to(kMdmConfigPath).size(), 1u);
  const auto activations = service.requests_to(kMdmActivatePath);
  ASSERT_EQ(activations.size(), 1u);
  // The body carries the service's client id, the device id and the policy's mode.
  EXPECT_EQ(activations[0].body,
            std::string(R"({"entraToken":")") + kServiceClientId + R"(","deviceId":"dev-1","authMode":"company"})");
  ASSERT_TRUE(store.store->secret);
  // The old refresh token has been replaced.
  EXPECT_NE(*store.store->secret, "rt-old");
  EXPECT_TRUE(provider->auth_state().signed_in);
  EXPECT_GT(provider->auth_state().generation, generation);
  // The cache holds the service's id stamped with the clock's current time.
  EXPECT_EQ(cache_bytes(), client_config_text(kServiceClientId, unix_seconds(clock.utc_now())));
}

TEST_F(ActivationTest, ClientIdentifierFromTheCacheOrTheService) {
  // Each row picks the cache's content and age, how the config endpoint behaves, and what must
  // follow: the id given to the helper, the failure prefix, how many config requests, and whether
  // the cache is written again.
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::int64_t>> cached;  // identifier, age in seconds
    enum { Answer, Unreachable, EmptyId } service;
    std::optional<std::string> helper_id;  // nullopt: no helper run
    std::string failure;                   // empty: success
    std::size_t config_requests;
    bool cache_rewritten;
  };
  // The cache is trusted while younger than a day: at 86 399 s the cached id is used with no
  // request, while at 86 400 s the service is asked and the cache is written again. A fresh but
  // empty id counts as none. A stale id is used when the service is away, but an empty answer from
  // the service fails and leaves the cache as it was.
  const Case cases[] = {
      {"an hour old", std::pair{std::string("cached-id"), 3600}, Case::Answer, "cached-id", "", 0, false},
      {"just under a day", std::pair{std::string("cached-id"), 86'399}, Case::Answer, "cached-id", "", 0, false},
      {"a day old", std::pair{std::string("cached-id"), 86'400}, Case::Answer, kServiceClientId, "", 1, true},
      {"fresh but empty", std::pair{std::string(""), 10}, Case::Answer, kServiceClientId, "", 1, true},
      {"two days old, service away", std::pair{std::string("old-id"), 2 * 86'400}, Case::Unreachable, "old-id", "", 1,
       false},
      {"nothing cached, service away", std::nullopt, Case::Unreachable, std::nullopt,
       "Could not resolve Microsoft client id (no cached value): Failed to ", 1, false},
      {"empty answer beside a stale cache", std::pair{std::string("old-id"), 2 * 86'400}, Case::EmptyId, std::nullopt,
       "sensors-api returned an empty Microsoft client id", 1, false},
      {"nothing cached", std::nullopt, Case::Answer, kServiceClientId, "", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a reset emulator, no cache file and no recorded helper ids.
    service.reset();
    std::error_code ec;
    fs::remove(cache, ec);
    helper_ids.clear();
    if (c.cached) write_cache(c.cached->first, c.cached->second);
    // The bytes before the call, to show the cache untouched when it must not be written again.
    const std::string before = cache_bytes();
    if (c.service == Case::Unreachable) service.add_fault({kMdmConfigPath, std::nullopt, {}, std::nullopt, true, -1});
    if (c.service == Case::EmptyId)
      service.add_fault(auth::testing::fault(kMdmConfigPath, 200, R"({"microsoftClientId":""})"));

    // A direct activation call, so each case's outcome is its own.
    auto outcome = activate_managed_device(handle(), deps());
    if (c.failure.empty()) {
      EXPECT_TRUE(outcome) << outcome.error();
    } else {
      ASSERT_FALSE(outcome);
      // Failures are compared by prefix, since the rest carries the transport's own words.
      EXPECT_TRUE(outcome.error().starts_with(c.failure)) << outcome.error();
    }
    // 0 config requests proves the cached id was used without asking the service.
    EXPECT_EQ(service.requests_to(kMdmConfigPath).size(), c.config_requests);
    EXPECT_EQ(helper_ids, c.helper_id ? std::vector<std::string>{*c.helper_id} : std::vector<std::string>{});
    if (c.cache_rewritten) {
      EXPECT_EQ(cache_bytes(), client_config_text(kServiceClientId, unix_seconds(clock.utc_now())));
    } else {
      EXPECT_EQ(cache_bytes(), before);
    }
    (void)events();
  }
}

// The checks run in order: a missing helper fails before the policy is read, a missing policy
// fails before any request, and a failing helper stops before the activation request.
TEST_F(ActivationTest, PreconditionsAndFailuresOfTheHelper) {
  helper_present = false;
  EXPECT_EQ(activate_managed_device(handle(), deps()).error(),
            "Managed activation unavailable: this build does not bundle the MSAL broker sidecar");
  EXPECT_EQ(policy->reads.load(), 0);
  helper_present = true;
  policy->mode = std::nullopt;
  EXPECT_EQ(activate_managed_device(handle(), deps()).error(), "Not a managed deployment — no MDM policy present");
  EXPECT_TRUE(service.requests().empty());

  // " User", with a leading space and a capital, parses to user mode, as the activation body
  // shows.
  policy->mode = parse_auth_mode(" User");
  // A fresh cache with this id makes the fake helper fail with "helper refused".
  write_cache("fail-message", 10);
  EXPECT_EQ(activate_managed_device(handle(), deps()).error(), "MSAL broker helper failed: helper refused");
  EXPECT_TRUE(service.requests_to(kMdmActivatePath).empty());
  // With a usable cached id the same setup activates once, carrying user mode.
  write_cache("plain-id", 10);
  ASSERT_TRUE(activate_managed_device(handle(), deps()));
  const auto activations = service.requests_to(kMdmActivatePath);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_NE(activations[0].body.find(R"("authMode":"user")"), std::string::npos);
}

// A startup failure is both logged and sent to the page as an auth-error with the same text.
TEST_F(ActivationTest, AStartUpFailureIsLoggedAndSentToThePage) {
  varn::testing::LogCapture log;
  policy->mode = std::nullopt;
  startup_activation_task(handle(), deps());
  const auto seen_events = events(1);
  ASSERT_EQ(seen_events.size(), 1u);
  EXPECT_EQ(seen_events[0],
            std::make_pair(std::string("auth-error"), Json("Not a managed deployment — no MDM policy present")));
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "korvel_app_lib MDM activation failed: Not a managed deployment — no MDM policy present"});
}

// What an administrator reads after a start: a warning for what is wrong, then one line with the
// mode, the helper and the outcome.
TEST_F(ActivationTest, ManagedStartSaysWhatItDid) {
  // The helper is looked for next to this program path.
  const fs::path program = dir / "program" / "plovanti-varn";
  const fs::path missing = program.parent_path() / kBrokerHelperFile;
  const fs::path policy_file = dir / "policy" / "policy.json";
  const std::string fake = VARN_FAKE_BROKER_HELPER;
  struct Case {
    const char* name;
    const char* policy;  // the policy file's text; nullptr: a company policy from the fake
    enum { Missing, NotExecutable, Fake } helper;
    std::vector<std::string> lines;  // of korvel_app_lib::mdm, "LEVEL message"
  };
  // Expected texts are built from this test's own paths, so they match the folder of this run.
  const std::string no_helper = "MSAL broker helper not found at " + missing.string() + " — is the sidecar bundled?";
  const std::string policy_off = "off, no usable managed-device policy at " + policy_file.string();
  const Case cases[] = {
      {"helper missing",
       nullptr,
       Case::Missing,
       {"WARN The managed-device policy asks for company sign-in, but " + no_helper +
            "; users sign in through the browser",
        "INFO Managed sign-in: mode company, helper none (" + no_helper + "): off, no broker helper"}},
      {"helper not executable",
       nullptr,
       Case::NotExecutable,
       {"INFO Managed sign-in: mode company, helper " + missing.string() +
        ": not activated: Failed to launch MSAL broker helper: " + missing.string() +
        ": Permission denied (os error 13)"}},
      {"policy not JSON",
       "{\"AuthMode\": company}",
       Case::Fake,
       {"WARN Ignoring the managed-device policy " + policy_file.string() +
            ": not a JSON object with the text \"AuthMode\": ",
        "INFO Managed sign-in: mode none, helper " + fake + ": " + policy_off}},
      {"unknown mode",
       R"({"AuthMode": "admin"})",
       Case::Fake,
       {"WARN Ignoring the managed-device policy " + policy_file.string() +
            ": unknown mode \"admin\" (user or company)",
        "INFO Managed sign-in: mode none, helper " + fake + ": " + policy_off}},
      {"activated",
       R"({"AuthMode": "Company"})",
       Case::Fake,
       {"INFO Managed sign-in: mode company, helper " + fake + ": activated"}},
  };
  // Each case rebuilds the folder and gets its own log capture and deps.
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(program.parent_path());
    fs::create_directories(policy_file.parent_path());
    varn::testing::LogCapture log;
    auto d = deps();
    if (c.policy) {
      std::ofstream(policy_file) << c.policy;
      // The policy file is read with the current user and group as its trusted owners.
      d.policy = std::make_shared<FilePolicySource>(policy_file, PolicyTrust{::getuid(), ::getgid()}, dir);
    }
    // A script written without the execute bit, so launching it is refused.
    if (c.helper == Case::NotExecutable) std::ofstream(missing) << "#!/bin/sh\n";
    // Captures c by reference; it is used only within this iteration.
    d.locate_helper = [&]() -> Result<fs::path> {
      if (c.helper == Case::Fake) return fs::path(fake);
      return locate_broker_helper_in(program);
    };
    const ManagedStart start = look_at_managed_start(d);
    // The start applies only in the one-line cases, where no warning is logged first.
    EXPECT_EQ(start.applies(), c.lines.size() == 1) << c.name;
    start_managed_sign_in(handle(), d, start, false);
    // The outcome of an activation comes from the runtime's worker once it has ended.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Collects the mdm target's lines until an INFO line, always the last, arrives or 20 s pass.
    while (std::chrono::steady_clock::now() < deadline) {
      app->backend->pump();
      for (const auto& r : log.take_records()) {
        if (r.target != kMdmLogTarget) continue;
        const char* level = r.level == base::log::Level::Warn   ? "WARN "
                            : r.level == base::log::Level::Info ? "INFO "
                                                                : "? ";
        lines.push_back(level + r.message);
      }
      if (!lines.empty() && lines.back().starts_with("INFO ")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ": " << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The JSON reader's own words end the invalid policy's warning.
      if (c.lines[i].ends_with(": "))
        EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << c.name << ": " << lines[i];
      else
        EXPECT_EQ(lines[i], c.lines[i]) << c.name;
    }
    (void)events();
  }
}

// Managed needs both a policy mode and a helper; enrolled follows whether a refresh token is
// stored; authMode is null unless managed; a failing store gives its error text instead of JSON.
TEST_F(ActivationTest, EnrollmentAsATable) {
  struct Case {
    std::optional<MdmAuthMode> mode;
    bool helper;
    std::optional<std::string> token;
    bool store_fails;
    std::string reply;  // compact JSON, or the error text
  };
  const Case cases[] = {
      {MdmAuthMode::Company, true, "rt", false, R"({"managed":true,"enrolled":true,"authMode":"company"})"},
      {MdmAuthMode::User, true, std::nullopt, false, R"({"managed":true,"enrolled":false,"authMode":"user"})"},
      {MdmAuthMode::Company, false, "rt", false, R"({"managed":false,"enrolled":true,"authMode":null})"},
      {std::nullopt, true, std::nullopt, false, R"({"managed":false,"enrolled":false,"authMode":null})"},
      {MdmAuthMode::Company, true, "rt", true, "Failed to load refresh token: store locked"},
  };
  for (const auto& c : cases) {
    policy->mode = c.mode;
    helper_present = c.helper;
    store.store->secret = c.token;
    store.store->fail_load = c.store_fails;
    auto reply = get_mdm_enrollment(deps());
    EXPECT_EQ(reply ? reply->dump() : reply.error(), c.reply);
  }
}

}  // namespace
}  // namespace varn::mdm
