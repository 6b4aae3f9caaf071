#include "base/os/registry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace base::os {
namespace {

// A stand-in for RegQueryValueExW over a stored value: copies it when it fits, else answers
// ERROR_MORE_DATA with the needed size. Records the buffer size of every call.
struct StoredValue {
  std::vector<std::uint8_t> data;
  std::uint32_t type = kRegBinary;
  std::vector<std::size_t> calls;

  QueryAnswer operator()(std::span<std::uint8_t> buffer) {
    calls.push_back(buffer.size());
    for (std::uint8_t byte : buffer) EXPECT_EQ(byte, 0) << "buffers are handed over zero-filled";
    const auto size = static_cast<std::uint32_t>(data.size());
    if (data.size() > buffer.size()) return {kErrorMoreData, type, size};
    std::copy(data.begin(), data.end(), buffer.begin());
    return {0, type, size};
  }
};

TEST(QueryGrowing, ReadsSmallAndLargeValuesWhole) {
  const struct {
    std::size_t size;
    std::vector<std::size_t> calls;
  } cases[] = {
      {0, {256}}, {128, {256}}, {256, {256}}, {257, {256, 257}}, {70000, {256, 70000}},
  };
  for (const auto& c : cases) {
    StoredValue stored;
    for (std::size_t i = 0; i < c.size; ++i) stored.data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    QueryCall call = std::ref(stored);
    auto value = query_growing(call);
    ASSERT_TRUE(value.ok()) << c.size;
    EXPECT_EQ(value->data, stored.data) << c.size;
    EXPECT_EQ(value->type, kRegBinary);
    EXPECT_EQ(stored.calls, c.calls) << c.size;
  }
}

TEST(QueryGrowing, FollowsAValueThatGrowsBetweenCalls) {
  int call = 0;
  auto value = query_growing([&](std::span<std::uint8_t> buffer) -> QueryAnswer {
    ++call;
    if (call == 1) return {kErrorMoreData, kRegSz, 300};
    if (call == 2) {
      EXPECT_EQ(buffer.size(), 300u);
      return {kErrorMoreData, kRegSz, 900};  // rewritten meanwhile
    }
    EXPECT_EQ(buffer.size(), 900u);
    buffer[899] = 0x5A;
    return {0, kRegSz, 900};
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->data.size(), 900u);
  EXPECT_EQ(value->data.back(), 0x5A);
}

TEST(QueryGrowing, PassesOtherFailuresThrough) {
  int calls = 0;
  auto value = query_growing([&](std::span<std::uint8_t>) -> QueryAnswer {
    ++calls;
    return {kErrorFileNotFound, 0, 0};
  });
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), kErrorFileNotFound);
  EXPECT_EQ(calls, 1);
}

TEST(QueryGrowing, GivesUpOnAnAnswerThatNeverSettles) {
  // A broken answer that never reports a usable size must not loop forever.
  int calls = 0;
  auto value = query_growing([&](std::span<std::uint8_t>) -> QueryAnswer {
    ++calls;
    return {kErrorMoreData, 0, 10};
  });
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), kErrorMoreData);
  EXPECT_GT(calls, 1);
  EXPECT_LE(calls, 16);
}

TEST(QueryGrowing, NeverReturnsMoreThanTheBuffer) {
  // A success that reports more bytes than the buffer holds keeps only the buffer.
  auto value = query_growing([](std::span<std::uint8_t>) -> QueryAnswer { return {0, kRegSz, 1000}; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->data.size(), 256u);
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(RegistryText, ReadsLittleEndianUtf16UpToTheFirstZeroUnit) {
  const struct {
    std::vector<std::uint8_t> data;
    std::string text;
  } cases[] = {
      {bytes({'u', 0, 's', 0, 'e', 0, 'r', 0, 0, 0}), "user"},
      {bytes({'u', 0, 's', 0, 'e', 0, 'r', 0}), "user"},                            // no terminator
      {bytes({'u', 0, 's', 0, 'e', 0, 'r', 0, 'x'}), "user"},                       // odd last byte dropped
      {bytes({'u', 0, 's', 0, 'e', 0, 'r', 0, 0, 0, 'x', 0, 0, 0, 0, 0}), "user"},  // REG_MULTI_SZ
      {bytes({0xE9, 0x00, 0xAC, 0x20}), "\xc3\xa9\xe2\x82\xac"},                    // é €
      {bytes({'a', 0, 0x3D, 0xD8, 'b', 0}),
       "a\xef\xbf\xbd"
       "b"},                                      // unpaired surrogate
      {bytes({0x01, 0x00, 0x00, 0x00}), "\x01"},  // REG_DWORD 1
      {bytes({}), ""},
      {bytes({0, 0, 'x', 0}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_text(c.data), c.text);
}

}  // namespace
}  // namespace base::os
