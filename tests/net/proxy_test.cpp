#include "base/logging/service.hpp"
#include "net/fake_environment.hpp"
#include "net/fake_system_proxy_source.hpp"
#include "net/proxy.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varn::net {
namespace {

using testing::FakeEnvironment;
using testing::FakeSystemProxySource;

std::string decide(std::string_view origin, std::map<std::string, std::string> vars,
                   FakeSystemProxySource system = {}) {
  return proxy_compare_text(resolve_backend_proxy(origin, FakeEnvironment(std::move(vars)), system));
}

constexpr const char* kOrigin = "https://api.example.com";

TEST(ProxyLoopback, LoopbackOriginsGoDirectWithoutLookingAtTheEnvironment) {
  FakeSystemProxySource system;
  system.config = SystemProxyConfig{false, std::nullopt, "sys:1"};
  for (const char* origin : {"http://LocalHost:47110", "http://127.0.0.1:1", "http://[::1]:80"}) {
    EXPECT_EQ(decide(origin, {{"HTTPS_PROXY", "http://p:1"}, {"ALL_PROXY", "p:2"}}, system), "DIRECT") << origin;
  }
  // Another host still goes through the environment's proxy.
  EXPECT_EQ(decide("http://127.0.0.2:1", {{"HTTPS_PROXY", "p:1"}}), "http://p:1/");
}

TEST(ProxyExclusionList, PiecesMatchWholeLabelsOnly) {
  const struct {
    const char* no_proxy;
    bool direct;
  } cases[] = {
      {"example.com", true},
      {"EXAMPLE.COM", true},
      {".example.com", true},
      {"...example.com", true},
      {"api.example.com", true},
      {"*", true},
      {" x.org , example.com ", true},
      {"example.com:443", false},
      {"pi.example.com", false},
      {"ample.com", false},
      {"", false},
      {"*.example.com", false},
      {",,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(kOrigin, {{"NO_PROXY", c.no_proxy}, {"HTTPS_PROXY", "http://p:1"}}) == "DIRECT", c.direct)
        << "NO_PROXY=" << c.no_proxy;
  }
}

TEST(ProxyExclusionList, UpperCaseVariableHidesLowerCaseOneEvenWhenEmpty) {
  const struct {
    std::map<std::string, std::string> vars;
    const char* expected;
  } cases[] = {
      {{{"no_proxy", "example.com"}, {"HTTPS_PROXY", "p:1"}}, "DIRECT"},
      {{{"NO_PROXY", ""}, {"no_proxy", "example.com"}, {"HTTPS_PROXY", "p:1"}}, "http://p:1/"},
      {{{"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}, {"HTTPS_PROXY", "p:1"}}, "http://p:1/"},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(kOrigin, c.vars), c.expected);
  // Brackets of an IPv6 host are not part of what the pieces are compared with.
  EXPECT_EQ(decide("https://[2001:db8::1]", {{"NO_PROXY", "2001:db8::1"}, {"HTTPS_PROXY", "p:1"}}), "DIRECT");
}

TEST(ProxyEnvironment, FirstVariableThatGivesAProxyWins) {
  const struct {
    std::map<std::string, std::string> vars;
    const char* expected;
  } cases[] = {
      {{{"HTTPS_PROXY", "DiReCt"}, {"ALL_PROXY", "corp:3128"}}, "http://corp:3128/"},
      {{{"https_proxy", "   "}, {"ALL_PROXY", "corp:3128"}}, "http://corp:3128/"},
      {{{"https_proxy", "http://[bad"}, {"all_proxy", "corp:3128"}}, "http://corp:3128/"},
      {{{"HTTPS_PROXY", "a:1"}, {"https_proxy", "b:2"}, {"ALL_PROXY", "c:3"}}, "http://a:1/"},
      {{{"https_proxy", " b:2 "}, {"ALL_PROXY", "c:3"}}, "http://b:2/"},
      {{{"HTTP_PROXY", "ignored:1"}, {"http_proxy", "ignored:2"}}, "DIRECT"},
      {{{"HTTPS_PROXY", "socks5://s.example"}}, "socks5://s.example"},
      {{{"HTTPS_PROXY", "https://u:secret@p.example:8443"}}, "https://u:secret@p.example:8443/"},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(kOrigin, c.vars), c.expected) << c.expected;
}

TEST(ProxyEnvironment, NothingInTheEnvironmentFallsBackToTheSystemSettings) {
  FakeSystemProxySource system;
  system.config = SystemProxyConfig{false, std::nullopt, "sys.example:8080"};
  EXPECT_EQ(decide(kOrigin, {{"HTTPS_PROXY", "direct"}}, system), "http://sys.example:8080/");
}

TEST(ProxySpec, Table) {
  const struct {
    const char* spec;
    const char* expected;
  } cases[] = {
      {"", "DIRECT"},
      {"  direct ", "DIRECT"},
      {"DIRECTLY", "http://directly/"},
      {"proxy:8080", "http://proxy:8080/"},
      {"http://proxy:80", "http://proxy/"},
      {"weird://x", "weird://x"},
      {"http://", "DIRECT"},
      {"http://a b", "DIRECT"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_compare_text(parse_proxy_spec(c.spec)), c.expected) << c.spec;
}

TEST(ProxyList, WindowsListsTable) {
  const struct {
    const char* list;
    const char* expected;
  } cases[] = {
      {"http=h1:80;https=h2:443", "http://h2:443/"},
      {"http=h1:80", "DIRECT"},
      {"a:1 b:2", "http://a:1/"},
      {"https=;a:1", "DIRECT"},
      {"HTTPS=h2:1;https=h3:1", "http://h2:1/"},
      {"ftp=f:1\ta:1", "http://a:1/"},
      {"a:1\rb:2", "DIRECT"},  // a carriage return does not split the list
      {"", "DIRECT"},
      {" ; ;", "DIRECT"},
      {"socks=s:1080", "DIRECT"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_compare_text(parse_proxy_list(c.list)), c.expected) << c.list;
}

TEST(SystemProxy, AutomaticAnswerIsFinalAndAFailedLookupFallsBackToTheManualProxy) {
  const struct {
    SystemProxyConfig config;
    base::Result<std::optional<std::string>> lookup;
    const char* expected;
    std::size_t lookups;
  } cases[] = {
      {{true, std::nullopt, "manual:1"}, std::optional<std::string>(), "DIRECT", 1},
      {{true, std::nullopt, "manual:1"}, std::optional<std::string>("auto:2"), "http://auto:2/", 1},
      {{true, std::nullopt, "manual:1"}, base::err("no WPAD"), "http://manual:1/", 1},
      {{false, "http://127.0.0.1/p.pac", std::nullopt}, std::optional<std::string>("https=pac:3"), "http://pac:3/", 1},
      {{false, "http://127.0.0.1/p.pac", std::nullopt}, base::err("bad script"), "DIRECT", 1},
      {{false, std::nullopt, "manual:1"}, std::optional<std::string>("never:9"), "http://manual:1/", 0},
      {{false, std::nullopt, std::nullopt}, std::optional<std::string>("never:9"), "DIRECT", 0},
  };
  for (const auto& c : cases) {
    FakeSystemProxySource system;
    system.config = c.config;
    system.lookup = c.lookup;
    EXPECT_EQ(proxy_compare_text(system_proxy_for_url(kOrigin, system)), c.expected) << c.expected;
    ASSERT_EQ(system.lookups.size(), c.lookups);
    if (c.lookups) {
      EXPECT_EQ(system.lookups[0].auto_detect, c.config.auto_detect);
      EXPECT_EQ(system.lookups[0].script_url, c.config.script_url);
    }
  }
  FakeSystemProxySource unreadable;
  EXPECT_EQ(proxy_compare_text(system_proxy_for_url(kOrigin, unreadable)), "DIRECT");
}

TEST(ProxyLogText, CredentialsNeverReachTheLogText) {
  auto answer = parse_proxy_spec("http://alice:s3cret@proxy.example:8080");
  EXPECT_EQ(proxy_log_text(answer), "http://proxy.example:8080/");
  EXPECT_EQ(proxy_log_text(std::nullopt), "DIRECT");
}

// The proxy's records at the facility's default level.
std::vector<std::pair<base::log::Level, std::string>> proxy_lines(varn::testing::LogCapture& log) {
  std::vector<std::pair<base::log::Level, std::string>> lines;
  for (auto& record : log.take_records())
    if (record.target == kProxyLogTarget) lines.emplace_back(record.level, std::move(record.message));
  return lines;
}

TEST(BackendProxyState, InitialResolutionRunsOnceAndReResolutionsLogOnlyChangesAtInfo) {
  varn::testing::LogCapture log(varn::testing::LogCapture::Levels::Default);
  std::atomic<int> resolutions{0};
  std::string next = "http://u:pw@p1:1";
  BackendProxyState state([&] {
    ++resolutions;
    return parse_proxy_spec(next);
  });
  EXPECT_EQ(proxy_compare_text(state.backend_proxy()), "http://u:pw@p1:1/");
  EXPECT_EQ(proxy_compare_text(state.backend_proxy()), "http://u:pw@p1:1/");
  EXPECT_EQ(resolutions.load(), 1);
  state.refresh_backend_proxy();
  next = "direct";
  state.refresh_backend_proxy();
  EXPECT_EQ(proxy_compare_text(state.backend_proxy()), "DIRECT");
  // Debug lines pass only when the level allows them; the facility's default is info.
  const auto lines = proxy_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            std::make_pair(base::log::Level::Info, std::string("proxy: initial backend proxy is http://p1:1/")));
  EXPECT_EQ(lines[1], std::make_pair(base::log::Level::Info, std::string("proxy: backend proxy is now DIRECT")));
}

TEST(BackendProxyState, RequestsDuringAPassAreServedByOneMorePassOfTheSameLoop) {
  std::mutex m;
  std::condition_variable cv;
  bool first_pass_started = false, release = false;
  std::atomic<int> running{0}, max_running{0};
  BackendProxyState state([&] {
    const int now = ++running;
    max_running = std::max(max_running.load(), now);
    std::unique_lock lock(m);
    if (!first_pass_started) {
      first_pass_started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    --running;
    return ProxyAnswer();
  });
  std::thread loop([&] { state.refresh_backend_proxy(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return first_pass_started; });
  }
  // Three more requests while the first pass resolves: they return at once and coalesce.
  for (int i = 0; i < 3; ++i) state.refresh_backend_proxy();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  loop.join();
  EXPECT_EQ(state.refresh_passes(), 2u);
  EXPECT_EQ(max_running.load(), 1);
}

}  // namespace
}  // namespace varn::net
