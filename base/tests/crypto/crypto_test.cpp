// Runs against the real provider of each platform: GLib and getrandom on Linux, BCrypt under Wine.
#include "base/crypto/crypto.hpp"

#include "base/tests/crypto/fake_random.hpp"
#include "base/text/base64url.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace base::crypto {
namespace {

// Writes each byte as two lowercase digits, high nibble first, so the text has twice as many
// characters as the digest has bytes; for 0xb6, 0xb6 >> 4 = 11 gives 'b' and 0xb6 & 15 = 6 gives
// '6'.
std::string hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The cases cover empty input, a short input, and a million bytes that span many 64-byte blocks.
TEST(Sha256, MatchesPublishedVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto digest = sha256(c.input);
    // ASSERT stops the loop here, because the dereference below would otherwise read an error
    // result.
    ASSERT_TRUE(digest.ok()) << digest.error();
    // The message reports the input's size rather than the input itself, since one input is a
    // million characters long.
    EXPECT_EQ(hex(*digest), c.digest) << "input of " << c.input.size() << " bytes";
  }
}

// The digest is compared both as raw octets and as base64url text, so a failure shows whether the
// hash or the encoder is wrong.
TEST(Sha256, GivesThePkceChallengeOfTheRfc7636Example) {
  auto digest = sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(digest.ok()) << digest.error();
  const Sha256Digest octets = {19,  211, 30,  150, 26,  26,  216, 236, 47,  22,  177, 12, 76,  152, 46,  8,
                               118, 168, 120, 173, 109, 241, 68,  86,  110, 225, 137, 74, 203, 112, 249, 195};
  EXPECT_EQ(*digest, octets);
  EXPECT_EQ(text::base64url_encode(*digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(HmacSha256, MatchesPublishedVectors) {
  const struct {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // a key longer than the block size is hashed first
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // The key's size identifies the failing case, because two of the keys are unprintable bytes.
  for (const auto& c : cases) {
    auto mac = hmac_sha256(bytes_of(c.key), bytes_of(c.data));
    ASSERT_TRUE(mac.ok()) << mac.error();
    EXPECT_EQ(hex(*mac), c.mac) << "key of " << c.key.size() << " bytes";
  }
}

// Value-initialised spans may have a null data pointer with zero size, and they must give the same
// results as the empty-string vectors above.
TEST(HmacSha256, AcceptsEmptySpansWithoutStorage) {
  auto mac = hmac_sha256({}, {});
  ASSERT_TRUE(mac.ok()) << mac.error();
  EXPECT_EQ(hex(*mac), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  auto digest = sha256(std::span<const std::uint8_t>{});
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(hex(*digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(OsRandom, FillsTheWholeBufferWithFreshBytes) {
  // Odd size, so a generator that only fills whole words or the first chunk shows.
  std::vector<std::uint8_t> first(8193, 0), second(8193, 0);
  ASSERT_TRUE(os_random().fill(first).ok());
  ASSERT_TRUE(os_random().fill(second).ok());
  EXPECT_NE(first, second);
  // 8193 uniform bytes miss one of the 256 values with a probability of about 1e-12.
  EXPECT_EQ(std::set<std::uint8_t>(first.begin(), first.end()).size(), 256u);
  // A fill that stops early would leave the buffer's initial zeros at its end, so the last 64
  // bytes are checked on their own.
  const std::vector<std::uint8_t> zeros(64, 0);
  EXPECT_NE(std::vector<std::uint8_t>(first.end() - 64, first.end()), zeros);
}

// The pattern {1, 2, 3} over five bytes takes indices 0 to 4 modulo 3, which gives 1, 2, 3, 1, 2.
// Once failure is set, fill returns that text.
TEST(FakeRandom, RepeatsItsPatternOrFails) {
  FakeRandom random({1, 2, 3});
  std::vector<std::uint8_t> out(5);
  ASSERT_TRUE(random.fill(out).ok());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 1, 2}));
  random.failure = "no entropy";
  auto failed = random.fill(out);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no entropy");
}

// A zero-length buffer must succeed rather than be treated as a request for no entropy.
TEST(OsRandom, AcceptsAnEmptyBuffer) {
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(os_random().fill(none).ok());
}

}  // namespace
}  // namespace base::crypto
