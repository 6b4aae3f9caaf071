// One table of cases run against the fake and the platform's real store (the Secret Service
// under the test session's unlocked keyring on Linux, the Credential Manager under Wine).
#include "auth/fake_store.hpp"
#include "auth/refresh_token_store.hpp"

#include <gtest/gtest.h>

namespace varn::auth {
namespace {

enum class Kind { Fake, Platform };

class CredentialStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Fake) {
      install_credential_store(std::make_shared<testing::FakeCredentialStore>());
    } else {
      // A service name of the tests' own, so a developer's real sign-in is never touched.
      auto made = make_platform_credential_store("plovanti-varn-test", kCredentialAccount);
      ASSERT_TRUE(made) << made.error();
      install_credential_store(*made);
    }
    ASSERT_TRUE(delete_refresh_token()) << "the store must be reachable";
  }
  void TearDown() override {
    (void)delete_refresh_token();
    install_credential_store(nullptr);
  }
};

TEST_P(CredentialStoreTest, SaveLoadReplaceAndDelete) {
  auto empty = load_refresh_token();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);

  const std::string unusual = "rt-\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x91-end";  // ü € and a character outside the BMP
  ASSERT_TRUE(save_refresh_token(unusual));
  EXPECT_EQ(load_refresh_token().value(), unusual);
  ASSERT_TRUE(save_refresh_token("second"));
  EXPECT_EQ(load_refresh_token().value(), "second");

  EXPECT_TRUE(delete_refresh_token());
  EXPECT_TRUE(delete_refresh_token()) << "deleting twice succeeds twice";
  auto after = load_refresh_token();
  ASSERT_TRUE(after) << "a load after a delete gives none, not an error";
  EXPECT_FALSE(*after);
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreTest, ::testing::Values(Kind::Fake, Kind::Platform),
                         [](const auto& info) { return info.param == Kind::Fake ? "Fake" : "Platform"; });

TEST(CredentialStoreTexts, FailuresCarryTheOperationsPrefix) {
  testing::InstalledFakeStore fake;
  fake.store->fail_load = fake.store->fail_save = fake.store->fail_remove = true;
  EXPECT_EQ(load_refresh_token().error(), "Failed to load refresh token: store locked");
  EXPECT_EQ(save_refresh_token("x").error(), "Failed to save refresh token: store locked");
  EXPECT_EQ(delete_refresh_token().error(), "Failed to delete refresh token: store locked");
}

}  // namespace
}  // namespace varn::auth
