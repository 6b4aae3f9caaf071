// One table of cases run against the fake and the platform's real store (the Secret Service
// under the test session's unlocked keyring on Linux, the Credential Manager under Wine).
#include "auth/fake_credential_store.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/stored_sign_in.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace varn::auth {
namespace {

enum class Kind { Fake, Platform };

void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::Fake ? "fake" : "platform"); }

// Each row starts from an empty entry. The locked rows need a keyring that can be locked without
// touching the session's: they run on both stores in platform/keyring_faults_test.cpp.
struct StoreCase {
  const char* name;
  std::function<void(const RefreshTokenStore&)> run;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

std::vector<StoreCase> store_cases() {
  return {
      {"NothingStoredLoadsAsNone",
       [](const RefreshTokenStore& refresh_tokens) {
         auto empty = refresh_tokens.load_refresh_token();
         ASSERT_TRUE(empty) << empty.error();
         EXPECT_FALSE(*empty);
         EXPECT_EQ(refresh_tokens.presence().value(), Presence::None);
       }},
      {"ATokenReadsBackAsSaved",
       [](const RefreshTokenStore& refresh_tokens) {
         const std::string unusual =
             "rt-\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x91-end";  // ü € and a character outside the BMP
         ASSERT_TRUE(refresh_tokens.save_refresh_token(unusual));
         EXPECT_EQ(refresh_tokens.load_refresh_token().value(), unusual);
         EXPECT_EQ(refresh_tokens.presence().value(), Presence::Stored);
       }},
      {"ASaveReplacesTheToken",
       [](const RefreshTokenStore& refresh_tokens) {
         ASSERT_TRUE(refresh_tokens.save_refresh_token("first"));
         ASSERT_TRUE(refresh_tokens.save_refresh_token("second"));
         EXPECT_EQ(refresh_tokens.load_refresh_token().value(), "second");
       }},
      {"DeletingTwiceSucceedsTwiceAndLeavesNothing",
       [](const RefreshTokenStore& refresh_tokens) {
         ASSERT_TRUE(refresh_tokens.save_refresh_token("rt-1"));
         EXPECT_TRUE(refresh_tokens.delete_refresh_token());
         EXPECT_TRUE(refresh_tokens.delete_refresh_token()) << "deleting twice succeeds twice";
         auto after = refresh_tokens.load_refresh_token();
         ASSERT_TRUE(after) << "a load after a delete gives none, not an error";
         EXPECT_FALSE(*after);
         EXPECT_EQ(refresh_tokens.presence().value(), Presence::None);
       }},
      {"AnUnlockedStoreNeedsNoUnlocking",
       [](const RefreshTokenStore& refresh_tokens) {
         ASSERT_TRUE(refresh_tokens.save_refresh_token("rt-1"));
         EXPECT_TRUE(refresh_tokens.unlock().value());
         EXPECT_EQ(refresh_tokens.load_refresh_token().value(), "rt-1");
       }},
  };
}

class CredentialStoreTable : public ::testing::TestWithParam<std::tuple<Kind, StoreCase>> {
 protected:
  void SetUp() override {
    if (std::get<Kind>(GetParam()) == Kind::Fake) {
      refresh_tokens.emplace(std::make_shared<testing::FakeCredentialStore>());
    } else {
      // A service name of the tests' own, so a developer's real sign-in is never touched.
      auto made = make_platform_credential_store("plovanti-varn-test", kCredentialAccount);
      ASSERT_TRUE(made) << made.error();
      refresh_tokens.emplace(*made);
    }
    ASSERT_TRUE(refresh_tokens->delete_refresh_token()) << "the store must be reachable";
  }
  void TearDown() override {
    if (refresh_tokens) (void)refresh_tokens->delete_refresh_token();
  }
  std::optional<RefreshTokenStore> refresh_tokens;
};

TEST_P(CredentialStoreTable, BehavesAsTheRowSays) { std::get<StoreCase>(GetParam()).run(*refresh_tokens); }

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreTable,
                         ::testing::Combine(::testing::Values(Kind::Fake, Kind::Platform),
                                            ::testing::ValuesIn(store_cases())),
                         [](const auto& info) {
                           return std::string(std::get<Kind>(info.param) == Kind::Fake ? "Fake_" : "Platform_") +
                                  std::get<StoreCase>(info.param).name;
                         });

TEST(CredentialStoreTexts, FailuresCarryTheOperationsPrefix) {
  testing::FakeTokenStore fake;
  fake.store->fail_load = fake.store->fail_save = fake.store->fail_remove = true;
  EXPECT_EQ(fake.refresh_tokens->load_refresh_token().error(), "Failed to load refresh token: store locked");
  EXPECT_EQ(fake.refresh_tokens->save_refresh_token("x").error(), "Failed to save refresh token: store locked");
  EXPECT_EQ(fake.refresh_tokens->delete_refresh_token().error(), "Failed to delete refresh token: store locked");
}

// An entry that cannot be described fails every operation with the same text, and asks no store.
TEST(CredentialStoreTexts, AnUndescribableEntryFailsEveryOperation) {
  const RefreshTokenStore refresh_tokens(make_platform_credential_store("", kCredentialAccount));
  const std::string text = "Keychain entry error: service and account must not be empty";
  EXPECT_EQ(refresh_tokens.load_refresh_token().error(), text);
  EXPECT_EQ(refresh_tokens.save_refresh_token("x").error(), text);
  EXPECT_EQ(refresh_tokens.delete_refresh_token().error(), text);
}

// At start, without waiting for anyone: a locked keyring still holds the sign-in. One warn line
// says so, the prompt is asked off the caller's thread, and the unlock is noticed when it comes.
TEST(StoredSignInAtStart, ALockedKeyringCountsAsSignedInAndIsWatched) {
  varn::testing::LogCapture log;
  const struct {
    const char* what;
    std::optional<std::string> secret;
    bool locked, fail;
    bool signed_in;
  } cases[] = {
      {"nothing stored", std::nullopt, false, false, false},
      {"stored", "rt-1", false, false, true},
      {"locked", "rt-1", true, false, true},
      {"store unreachable", "rt-1", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeTokenStore fake;
    fake.store->secret = c.secret;
    fake.store->locked = c.locked;
    fake.store->fail_load = c.fail;
    auto stored = read_stored_sign_in(fake.refresh_tokens);
    EXPECT_EQ(stored.signed_in, c.signed_in);
    EXPECT_EQ(fake.store->secret, c.secret) << "the token stays";
    auto lines = log.take();
    if (!c.locked) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_FALSE(stored.unlock_watch);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "korvel_app_lib::auth::credentials The keyring is locked; the stored sign-in is kept and "
              "tried again later");
    ASSERT_TRUE(stored.unlock_watch);
    // The dismissed prompt says nothing more; nor do reads that fail meanwhile.
    const auto prompts = [&] {
      std::lock_guard lock(fake.store->mutex);
      return fake.store->unlock_prompts;
    };
    for (int i = 0; i < 500 && prompts() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(prompts(), 1);
    fake.refresh_tokens->report_unavailable("Failed to load refresh token: the keyring is locked");
    EXPECT_TRUE(log.take().empty());
    fake.store->unlock_now();
    EXPECT_EQ(fake.refresh_tokens->load_refresh_token().value(), c.secret);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"korvel_app_lib::auth::credentials The credential store can be read again"});
  }
}

}  // namespace
}  // namespace varn::auth
