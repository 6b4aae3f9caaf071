// The Credential Manager entry as Windows keeps it, under Wine.
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>
#include <wincred.h>

namespace varn::auth {
namespace {

// The tests read and write this target directly through the Win32 credential calls, so they pass
// only if the store made in SetUp for "plovanti-varn-test" names its entry this way.
constexpr const wchar_t* kTarget = L"refresh-token.plovanti-varn-test";

class CredentialManagerTest : public ::testing::Test {
 protected:
  // Each test starts with no entry: remove must also succeed when nothing is stored, and it clears
  // an entry left by an earlier run.
  void SetUp() override {
    auto made = make_platform_credential_store("plovanti-varn-test", kCredentialAccount);
    ASSERT_TRUE(made) << made.error();
    store = *made;
    ASSERT_TRUE(store->remove());
  }
  // The result is ignored, so a failing cleanup does not fail a test that passed.
  void TearDown() override { (void)store->remove(); }
  std::shared_ptr<CredentialStore> store;
};

TEST_F(CredentialManagerTest, EntryIsAGenericCredentialWithAUtf16BlobWithoutNul) {
  ASSERT_TRUE(store->save("ab\xC3\xBC"));
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), L"refresh-token");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // Three characters of two bytes each, little-endian, give 6 bytes; a terminating NUL would make
  // it 8.
  ASSERT_EQ(cred->CredentialBlobSize, 6u);
  const unsigned char expected[] = {'a', 0, 'b', 0, 0xFC, 0};
  EXPECT_EQ(std::memcmp(cred->CredentialBlob, expected, 6), 0);
  CredFree(cred);
}

TEST_F(CredentialManagerTest, AnEarlierInstallationsEntryIsFoundAndTheLargestTokenFits) {
  const wchar_t blob[] = L"rt-earlier";
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<LPWSTR>(kTarget);
  cred.UserName = const_cast<LPWSTR>(L"refresh-token");
  cred.Comment = const_cast<LPWSTR>(L"an older version");
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  // Leaves out the terminating NUL: ten characters with a two-byte wchar_t give 20 bytes.
  cred.CredentialBlobSize = sizeof blob - sizeof(wchar_t);
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(blob));
  ASSERT_TRUE(CredWriteW(&cred, 0));
  EXPECT_EQ(store->load().value(), "rt-earlier");

  // 2560 bytes, Windows' limit for a blob (Wine does not enforce the limit, so the test
  // cannot show a larger one failing).
  EXPECT_TRUE(store->save(std::string(1280, 'x')));
  // 1280 single-byte characters become 2560 bytes of UTF-16 and must read back unchanged.
  EXPECT_EQ(store->load().value(), std::string(1280, 'x'));
}

TEST_F(CredentialManagerTest, ABlobThatIsNotUtf16IsALoadError) {
  // Three bytes cannot form whole two-byte units, so load must fail rather than return a token.
  const unsigned char odd[] = {'a', 0, 'b'};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<LPWSTR>(kTarget);
  cred.UserName = const_cast<LPWSTR>(L"refresh-token");
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.CredentialBlobSize = sizeof odd;
  cred.CredentialBlob = const_cast<LPBYTE>(odd);
  ASSERT_TRUE(CredWriteW(&cred, 0));
  EXPECT_FALSE(store->load());
}

}  // namespace
}  // namespace varn::auth
