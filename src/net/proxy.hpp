#pragma once
// Whether requests to the API origin go direct or through a proxy, and which one.
//
// The decision (resolve_backend_proxy) takes, in order: a loopback origin, the exclusion list
// of the environment, four proxy variables, then the system's proxy settings. Its answer is
// kept in one state, made by the start-up code, that every request reads (backend_proxy);
// failed requests and network changes ask for a re-resolution (spawn_thread_proxy_refresh),
// which coalesces.
#include "base/runtime/result.hpp"
#include "base/text/url.hpp"
#include "net/environment.hpp"
#include "net/system_proxy_source.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace varn::net {

inline constexpr const char* kProxyLogTarget = "korvel_app_lib::net::proxy";

// Absent: direct.
using ProxyAnswer = std::optional<base::text::Url>;

// The answer's text for logs: "DIRECT", else the URL without user name and password, which
// would otherwise reach the log file and the page.
std::string proxy_log_text(const ProxyAnswer& answer);
// The answer's full text, credentials included; what two answers are compared by.
std::string proxy_compare_text(const ProxyAnswer& answer);

ProxyAnswer parse_proxy_spec(std::string_view text);
ProxyAnswer parse_proxy_list(std::string_view text);
// The system settings' answer for a URL: the automatic configuration when it is on (its
// answer is final), else the manual proxy.
ProxyAnswer system_proxy_for_url(const std::string& url, SystemProxySource& source);
ProxyAnswer resolve_backend_proxy(std::string_view origin, const Environment& env, SystemProxySource& system);

// The process-wide answer and its coalescing re-resolution. One instance serves the program;
// tests make their own with a resolver of their choice.
class BackendProxyState {
 public:
  using Resolver = std::function<ProxyAnswer()>;
  explicit BackendProxyState(Resolver resolver);

  // The current answer; runs or waits for the initial resolution first.
  ProxyAnswer backend_proxy();
  void init_backend_proxy();
  // Re-resolves on the calling thread; concurrent callers coalesce into one loop.
  void refresh_backend_proxy();
  // Passes of the re-resolution loop so far (for tests).
  std::uint64_t refresh_passes() const { return passes_.load(); }

 private:
  void store(ProxyAnswer answer);

  Resolver resolver_;
  std::shared_mutex mutex_;
  ProxyAnswer current_;
  std::once_flag initial_;
  // Coalesce concurrent re-resolutions: at most one thread runs the loop, and a request that
  // comes while it runs is served by one more pass.
  struct RefreshFlags {
    std::atomic<bool> refresh_running{false};    // a re-resolution loop runs
    std::atomic<bool> refresh_requested{false};  // set by every request, cleared at each pass
  } flags_;
  std::atomic<std::uint64_t> passes_{0};
};

// The program's state, deciding for the compiled-in API origin with `env` and the system
// settings, read afresh at each resolution from a source that `system` makes.
std::shared_ptr<BackendProxyState> make_backend_proxy_state(std::shared_ptr<const Environment> env,
                                                            std::function<std::shared_ptr<SystemProxySource>()> system);
// Detached threads, which keep `state` alive; the caller does not wait.
void spawn_thread_proxy_refresh(std::shared_ptr<BackendProxyState> state);
void spawn_thread_proxy_warmup(std::shared_ptr<BackendProxyState> state);

}  // namespace varn::net
