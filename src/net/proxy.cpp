#include "net/proxy.hpp"

#include "net/api_origin.hpp"

#include "base/logging/log.hpp"
#include "base/runtime/thread_body.hpp"
#include "base/text/trim.hpp"

#include <array>
#include <thread>
#include <vector>

namespace varn::net {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_loopback_host(std::string_view host) {
  return iequals(host, "localhost") || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool excluded_by_no_proxy(std::string_view host_text, std::string_view list) {
  while (!host_text.empty() && (host_text.front() == '[' || host_text.front() == ']')) host_text.remove_prefix(1);
  while (!host_text.empty() && (host_text.back() == '[' || host_text.back() == ']')) host_text.remove_suffix(1);
  const std::string host = ascii_lower(host_text);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = base::text::trim(list.substr(start, comma - start));
    start = comma + 1;
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (piece.empty()) continue;
    const std::string p = ascii_lower(piece);
    if (p == "*" || p == host) return true;
    if (host.size() > p.size() && host.ends_with(p) && host[host.size() - p.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

std::string proxy_log_text(const ProxyAnswer& answer) {
  return answer ? answer->href_without_credentials() : std::string("DIRECT");
}

std::string proxy_compare_text(const ProxyAnswer& answer) { return answer ? answer->href() : std::string("DIRECT"); }

ProxyAnswer parse_proxy_spec(std::string_view input) {
  const std::string_view trimmed = base::text::trim(input);
  if (trimmed.empty() || iequals(trimmed, "direct")) return std::nullopt;
  std::string spec(trimmed);
  if (spec.find("://") == std::string::npos) spec = "http://" + spec;
  auto url = base::text::parse_url(spec);
  if (!url) return std::nullopt;
  return std::move(url).value();
}

ProxyAnswer parse_proxy_list(std::string_view list) {
  std::optional<std::string> https_value;
  std::optional<std::string> plain;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(" \t\n;", start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view piece = base::text::trim(list.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      if (!https_value && iequals(piece.substr(0, eq), "https"))
        https_value = std::string(base::text::trim(piece.substr(eq + 1)));
    } else if (!plain) {
      plain = std::string(piece);
    }
  }
  if (https_value) return parse_proxy_spec(*https_value);
  if (plain) return parse_proxy_spec(*plain);
  return std::nullopt;
}

ProxyAnswer system_proxy_for_url(const std::string& url, SystemProxySource& source) {
  const auto config = source.read_config();
  if (!config) return std::nullopt;
  if (config->auto_detect || config->script_url) {
    AutoProxySettings settings{config->auto_detect, config->script_url};
    auto looked_up = source.proxy_for_url(url, settings);
    // A lookup that succeeded is final, even without a proxy; a failed one falls back.
    if (looked_up) return *looked_up ? parse_proxy_list(**looked_up) : std::nullopt;
  }
  return config->proxy ? parse_proxy_list(*config->proxy) : std::nullopt;
}

ProxyAnswer resolve_backend_proxy(std::string_view origin, const Environment& env, SystemProxySource& system) {
  const auto parsed = base::text::parse_url(origin);
  if (parsed && parsed->host()) {
    const std::string& host = *parsed->host();
    if (is_loopback_host(host)) return std::nullopt;
    std::string list;
    if (auto v = env.get("NO_PROXY")) {
      list = *v;
    } else if (auto w = env.get("no_proxy")) {
      list = *w;
    }
    if (excluded_by_no_proxy(host, list)) return std::nullopt;
  }
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (auto value = env.get(name)) {
      if (auto proxy = parse_proxy_spec(base::text::trim(*value))) return proxy;
    }
  }
  return system_proxy_for_url(std::string(origin), system);
}

BackendProxyState::BackendProxyState(Resolver resolver) : resolver_(std::move(resolver)) {}

ProxyAnswer BackendProxyState::backend_proxy() {
  std::call_once(initial_, [this] { init_backend_proxy(); });
  std::shared_lock lock(mutex_);
  return current_;
}

void BackendProxyState::init_backend_proxy() {
  ProxyAnswer answer = resolver_();
  base::log::info(kProxyLogTarget, "proxy: initial backend proxy is {}", proxy_log_text(answer));
  std::unique_lock lock(mutex_);
  current_ = std::move(answer);
}

void BackendProxyState::refresh_backend_proxy() {
  flags_.refresh_requested.exchange(true, std::memory_order_release);
  if (flags_.refresh_running.exchange(true)) return;
  while (true) {
    while (flags_.refresh_requested.exchange(false, std::memory_order_acq_rel)) {
      ++passes_;
      store(resolver_());
    }
    flags_.refresh_running.exchange(false);
    // A request that came after the last check but before the flag was cleared would
    // otherwise wait for the next failure; take it now unless another caller already has.
    if (!flags_.refresh_requested.load(std::memory_order_acquire) || flags_.refresh_running.exchange(true)) return;
  }
}

void BackendProxyState::store(ProxyAnswer answer) {
  std::unique_lock lock(mutex_);
  if (proxy_compare_text(answer) == proxy_compare_text(current_)) {
    base::log::debug(kProxyLogTarget, "proxy: backend proxy unchanged ({})", proxy_log_text(answer));
  } else {
    base::log::info(kProxyLogTarget, "proxy: backend proxy is now {}", proxy_log_text(answer));
  }
  current_ = std::move(answer);
}

std::shared_ptr<BackendProxyState> make_backend_proxy_state(
    std::shared_ptr<const Environment> env, std::function<std::shared_ptr<SystemProxySource>()> system) {
  return std::make_shared<BackendProxyState>([env = std::move(env), system = std::move(system)] {
    auto source = system();
    return resolve_backend_proxy(kApiOrigin, *env, *source);
  });
}

namespace {

// The bodies of the two detached threads; each keeps the state alive while it runs.
void proxy_refresh_thread(std::shared_ptr<BackendProxyState> state) {
  base::run_thread_body("proxy refresh", [&] { state->refresh_backend_proxy(); });
}

void proxy_warmup_thread(std::shared_ptr<BackendProxyState> state) {
  base::run_thread_body("proxy warm-up", [&] { (void)state->backend_proxy(); });
}

}  // namespace

void spawn_thread_proxy_refresh(std::shared_ptr<BackendProxyState> state) {
  std::thread(proxy_refresh_thread, std::move(state)).detach();
}

void spawn_thread_proxy_warmup(std::shared_ptr<BackendProxyState> state) {
  std::thread(proxy_warmup_thread, std::move(state)).detach();
}

}  // namespace varn::net
