// The program's reading of deep-link announcements.
#include "app/deep_link_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varn::deeplink {
namespace {

// An announcement is accepted only as an array whose every element is a text that parses as an
// absolute URL. URLs come back normalized: scheme and host are lowercased, and a slash follows a
// bare host. An empty array gives an empty list. One bad element, a plain string or null rejects
// the whole payload.
TEST(DeepLinkEvent, OnlyArraysOfAbsoluteUrlsStartACompletion) {
  struct Case {
    korvel::Json payload;
    std::optional<std::vector<std::string>> urls;
  };
  const Case cases[] = {
      {korvel::Json::array({"plovanti-desktop://auth/callback?code=1"}),
       std::vector<std::string>{"plovanti-desktop://auth/callback?code=1"}},
      {korvel::Json::array({"HTTPS://Example.COM"}), std::vector<std::string>{"https://example.com/"}},
      {korvel::Json::array({"PLOVANTI-DESKTOP://auth/callback?code=2"}),
       std::vector<std::string>{"plovanti-desktop://auth/callback?code=2"}},
      {korvel::Json::array({"plovanti-desktop://a", "plovanti-desktop://b"}),
       std::vector<std::string>{"plovanti-desktop://a", "plovanti-desktop://b"}},
      {korvel::Json::array(), std::vector<std::string>{}},
      {korvel::Json::array({"not a url"}), std::nullopt},
      {korvel::Json::array({"plovanti-desktop://a", 3}), std::nullopt},
      {korvel::Json("plovanti-desktop://a"), std::nullopt},
      {korvel::Json(nullptr), std::nullopt},
  };
  // The payload's dump names the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_announcement(c.payload), c.urls) << c.payload.dump();
}

}  // namespace
}  // namespace varn::deeplink
