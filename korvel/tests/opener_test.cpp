#include "core/opener.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::detail {
namespace {

// The handle and every backend decide with this one rule, so its edges are checked here once.
TEST(OpenerRuleTest, OnlyWebMailAndPhoneAddressesAreOpened) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Http://example.com", true},
      {"mailto:desk@example.com", true},
      {"MAILTO:desk@example.com", true},
      {"tel:+3312345678", true},
      {"TeL:1", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"korvel://localhost/", false},
      {"httpx://example.com", false},
      {"http:/example.com", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"tel", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
    EXPECT_EQ(static_cast<bool>(check_opener_url(c.url)), c.allowed) << c.url;
  }
}

TEST(OpenerRuleTest, RefusalSaysWhichAddressesAreOpened) {
  auto refused = check_opener_url("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only http, https, mailto and tel addresses are opened");
}

}  // namespace
}  // namespace korvel::detail
