// One table of cases run against the fake and the platform's real store (the Secret Service
// under the test session's unlocked keyring on Linux, the Credential Manager under Wine).
#include "auth/fake_store.hpp"
#include "auth/refresh_token_store.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace varn::auth {
namespace {

enum class Kind { Fake, Platform };

class CredentialStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Fake) {
      tokens.emplace(std::make_shared<testing::FakeCredentialStore>());
    } else {
      // A service name of the tests' own, so a developer's real sign-in is never touched.
      auto made = make_platform_credential_store("plovanti-varn-test", kCredentialAccount);
      ASSERT_TRUE(made) << made.error();
      tokens.emplace(*made);
    }
    ASSERT_TRUE(tokens->remove()) << "the store must be reachable";
  }
  void TearDown() override {
    if (tokens) (void)tokens->remove();
  }
  std::optional<RefreshTokenStore> tokens;
};

TEST_P(CredentialStoreTest, SaveLoadReplaceAndDelete) {
  auto empty = tokens->load();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);

  const std::string unusual = "rt-\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x91-end";  // ü € and a character outside the BMP
  ASSERT_TRUE(tokens->save(unusual));
  EXPECT_EQ(tokens->load().value(), unusual);
  ASSERT_TRUE(tokens->save("second"));
  EXPECT_EQ(tokens->load().value(), "second");

  EXPECT_TRUE(tokens->remove());
  EXPECT_TRUE(tokens->remove()) << "deleting twice succeeds twice";
  auto after = tokens->load();
  ASSERT_TRUE(after) << "a load after a delete gives none, not an error";
  EXPECT_FALSE(*after);
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreTest, ::testing::Values(Kind::Fake, Kind::Platform),
                         [](const auto& info) { return info.param == Kind::Fake ? "Fake" : "Platform"; });

TEST(CredentialStoreTexts, FailuresCarryTheOperationsPrefix) {
  testing::FakeTokenStore fake;
  fake.store->fail_load = fake.store->fail_save = fake.store->fail_remove = true;
  EXPECT_EQ(fake.tokens->load().error(), "Failed to load refresh token: store locked");
  EXPECT_EQ(fake.tokens->save("x").error(), "Failed to save refresh token: store locked");
  EXPECT_EQ(fake.tokens->remove().error(), "Failed to delete refresh token: store locked");
}

// An entry that cannot be described fails every operation with the same text, and asks no store.
TEST(CredentialStoreTexts, AnUndescribableEntryFailsEveryOperation) {
  const RefreshTokenStore tokens(make_platform_credential_store("", kCredentialAccount));
  const std::string text = "Keychain entry error: service and account must not be empty";
  EXPECT_EQ(tokens.load().error(), text);
  EXPECT_EQ(tokens.save("x").error(), text);
  EXPECT_EQ(tokens.remove().error(), text);
}

}  // namespace
}  // namespace varn::auth
