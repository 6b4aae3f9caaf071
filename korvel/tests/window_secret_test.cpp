#include "core/window_secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::detail {
namespace {

// Both desktop backends put this on their page script, so its shape is checked here once.
TEST(WindowSecretTest, IsThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  const std::string first = window_secret();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(window_secret(), first);
}

}  // namespace
}  // namespace korvel::detail
