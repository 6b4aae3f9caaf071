/*
 * Tests Result<T>, which holds either a value or an error text made by `err`, and gives the value
 * out by move from an rvalue.
 */
#include "base/runtime/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  Result<int> bad = err("not found");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not found");
  EXPECT_EQ(bad.value_or(3), 3);
}

// `std::move(r).value()` must move the unique_ptr out rather than copy it.
TEST(Result, MovesOnlyValuesOut) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace base
