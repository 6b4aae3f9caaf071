#include "base/text/url.hpp"

#include <gtest/gtest.h>

namespace base::text {
namespace {

TEST(Url, ParsesAndWritesBack) {
  struct Case {
    std::string input;
    std::string href;  // empty: the text does not parse
  };
  const Case cases[] = {
      // Proxy texts ("host:port" gets "http://" in front before it comes here).
      {"http://proxy:8080", "http://proxy:8080/"},
      {"http://proxy.corp.example:3128", "http://proxy.corp.example:3128/"},
      {"HTTP://Proxy.Example.COM:80", "http://proxy.example.com/"},
      {"https://proxy:443/", "https://proxy/"},
      {"https://proxy:80/", "https://proxy:80/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://user:p%40ss@proxy:8080", "http://user:p%40ss@proxy:8080/"},
      {"http://u:@h/", "http://u@h/"},
      {"http://:p@h/", "http://:p@h/"},
      {"http://@h/", "http://h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1"},
      {"socks5h://Proxy.Example:1080", "socks5h://Proxy.Example:1080"},
      {"http://h:/", "http://h/"},
      {"http://example.com.", "http://example.com./"},
      {"http:host:81", "http://host:81/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http:////h//x", "http://h//x"},
      {"  http://h/\t\n ", "http://h/"},
      {"ht\ntp://h/", "http://h/"},
      // IP addresses in canonical form.
      {"http://[::1]:8080", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[ABCD::0001]/", "http://[abcd::1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://127.1:3128", "http://127.0.0.1:3128/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      // Paths, queries, fragments.
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/%2e%2E/x/%2e", "http://h/x/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/\xff", "http://h/%EF%BF%BD"},
      {"http://h/{x}^?'", "http://h/%7Bx%7D%5E?%27"},
      {"http://h?x", "http://h/?x"},
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://h/a?b#c#d", "http://h/a?b#c#d"},
      {"http://h/%zz%41", "http://h/%zz%41"},
      // Sign-in callback and deep links: other schemes keep their host as written.
      {"plovanti-desktop://auth/callback?code=abc", "plovanti-desktop://auth/callback?code=abc"},
      {"PLOVANTI-DESKTOP://AUTH/callback", "plovanti-desktop://AUTH/callback"},
      {"plovanti-desktop://auth/callback/", "plovanti-desktop://auth/callback/"},
      {"plovanti-desktop://auth/callback?error=access_denied&error_description=User+said+no",
       "plovanti-desktop://auth/callback?error=access_denied&error_description=User+said+no"},
      {"plovanti-desktop://auth", "plovanti-desktop://auth"},
      {"plovanti-desktop://auth:8/x", "plovanti-desktop://auth:8/x"},
      {"plovanti-desktop://auth/callback?q='", "plovanti-desktop://auth/callback?q='"},
      {"plovanti-desktop:auth/callback", "plovanti-desktop:auth/callback"},
      {"plovanti-desktop:/auth/callback", "plovanti-desktop:/auth/callback"},
      {"plovanti-desktop:///callback", "plovanti-desktop:///callback"},
      {"plovanti-desktop://[::1]/", "plovanti-desktop://[::1]/"},
      {"sc://\xc3\xb1/", "sc://%C3%B1/"},
      {"sc:/.//x", "sc:/.//x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // Failures.
      {"", ""},
      {"   ", ""},
      {"proxy:8080/x y", "proxy:8080/x y"},  // a scheme named "proxy" with an opaque path
      {"not a url", ""},
      {"/callback", ""},
      {"1http://h/", ""},
      {"://h", ""},
      {"http://", ""},
      {"http:///", ""},
      {"http://:80/", ""},
      {"http://u@/", ""},
      {"http://h:99999/", ""},
      {"http://h:65536/", ""},
      {"http://h:12a/", ""},
      {"http://h:80:80/", ""},
      {"http://ho st/", ""},
      {"http://h%20st/", ""},
      {"http://h<st/", ""},
      {"http://\xc3\xa9xample.com/", ""},  // internationalised names are not supported
      {"http://1.2.3.4.5/", ""},
      {"http://256.0.0.1/", ""},
      {"http://1.2.3.09/", ""},
      {"http://[::1/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://[1::2::3]/", ""},
      {"http://[::1.2.3.256]/", ""},
      {"http://[g::1]/", ""},
      {"plovanti-desktop://au th/", ""},
      {"plovanti-desktop://:1/", ""},
      {"file:///C:/x", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.ok()) << testing::PrintToString(c.input) << " gave " << (url.ok() ? url->href() : "");
    } else if (!url.ok()) {
      ADD_FAILURE() << testing::PrintToString(c.input) << ": " << url.error();
    } else {
      EXPECT_EQ(url->href(), c.href) << testing::PrintToString(c.input);
      // Writing back is stable: the text parses to itself.
      auto again = parse_url(url->href());
      ASSERT_TRUE(again.ok()) << c.href;
      EXPECT_EQ(again->href(), c.href);
    }
  }
}

TEST(Url, EveryPrefixParsesOrFailsCleanly) {
  const std::string text = "HTTP://us%40er:p:w@[1:0::ffff:10.0.0.1]:8080/a/./b/%2e%2E/c d?q=1&r='#f g";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    auto url = parse_url(text.substr(0, n));
    if (url.ok()) {
      auto again = parse_url(url->href());
      ASSERT_TRUE(again.ok()) << url->href();
      EXPECT_EQ(again->href(), url->href());
    }
  }
  EXPECT_EQ(parse_url(text)->href(), "http://us%40er:p%3Aw@[1::ffff:a00:1]:8080/a/c%20d?q=1&r=%27#f%20g");
}

TEST(Url, ComponentsOfCallbackLinks) {
  struct Case {
    std::string input;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"plovanti-desktop://auth/callback?code=abc", "auth", "/callback", "code=abc"},
      {"Plovanti-Desktop://Auth/callback", "Auth", "/callback", std::nullopt},
      {"plovanti-desktop://auth/callback/", "auth", "/callback/", std::nullopt},
      {"plovanti-desktop://auth/callback?", "auth", "/callback", ""},
      {"plovanti-desktop:auth/callback?code=1", std::nullopt, "auth/callback", "code=1"},
      {"plovanti-desktop://auth", "auth", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url->scheme(), "plovanti-desktop");
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_FALSE(url->is_special());
  }
}

TEST(Url, PortsAndCredentials) {
  auto url = parse_url("http://user:secret@Proxy:8080/x?y#z");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->host(), "proxy");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->href_without_credentials(), "http://proxy:8080/x?y#z");

  EXPECT_EQ(parse_url("https://h/")->port(), std::nullopt);
  EXPECT_EQ(parse_url("https://h/")->port_or_default(), 443);
  EXPECT_EQ(parse_url("http://h:80/")->port_or_default(), 80);
  EXPECT_EQ(parse_url("socks5://h")->port_or_default(), std::nullopt);
  EXPECT_EQ(parse_url("socks5://h:1081")->port_or_default(), 1081);
  EXPECT_EQ(*parse_url("HTTP://H:80/"), *parse_url("http://h/"));
}

}  // namespace
TEST(PercentDecode, DecodesValidEscapesAndKeepsEverythingElse) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"%41%62%7e", "Ab~"},
      {"%2F%2f", "//"},
      {"a+b", "a+b"},  // '+' is not a space here
      {"%", "%"},      // too short to be an escape
      {"%4", "%4"},
      {"ab%4", "ab%4"},
      {"%41", "A"},          // an escape at the very end
      {"%G1%1G", "%G1%1G"},  // not hexadecimal
      {"%%41", "%A"},
      {"%25", "%"},
      {"%25%32%30", "%20"},  // decoded once only
      {"%00x", std::string_view("\0x", 2)},
      {"%FF%fe", "\xff\xfe"},  // bytes as they are, not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace base::text
