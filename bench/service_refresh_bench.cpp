// Token refresh round trips against the service emulator on loopback, direct and through a
// forwarding proxy: the program's path (token provider, HTTP client, libcurl transport) side
// by side with libcurl alone sending the same request on one reused handle.
// Run: build/linux/bench/service_refresh_bench (medians of 5 runs of 1,000 round trips each).
#include "auth/refresh_token_store.hpp"
#include "auth/token_provider.hpp"
#include "net/http_client.hpp"
#include "net/platform/platform.hpp"
#include "service_emulator.hpp"
#include "test_proxy.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

namespace {

using namespace varn;

class MemoryStore final : public auth::CredentialStore {
 public:
  explicit MemoryStore(std::string s) : secret_(std::move(s)) {}
  base::Result<std::optional<std::string>> load() override { return std::optional<std::string>(secret_); }
  base::Result<base::Unit> save(const std::string& s) override {
    secret_ = s;
    return base::Unit{};
  }
  base::Result<base::Unit> remove() override { return base::Unit{}; }

 private:
  std::string secret_;
};

constexpr const char* kPublicHost = "api.varn.test";

struct Setup {
  emulator::ServiceEmulator service;
  std::unique_ptr<emulator::TestProxy> proxy;
  std::string refresh_token;
  std::shared_ptr<const auth::RefreshTokenStore> refresh_tokens;
  Setup() {
    service.start();
    proxy = std::make_unique<emulator::TestProxy>(std::map<std::string, int>{{kPublicHost, service.port()}});
    proxy->start();
    refresh_token = service.issue_refresh_token("bench-device");
    refresh_tokens = std::make_shared<const auth::RefreshTokenStore>(std::make_shared<MemoryStore>(refresh_token));
  }
  // Direct: the loopback origin. Proxied: a name only the proxy resolves.
  std::string origin(bool proxied) const {
    return proxied ? "http://" + std::string(kPublicHost) + ":" + std::to_string(service.port()) : service.origin();
  }
  std::optional<std::string> proxy_url(bool proxied) const {
    if (!proxied) return std::nullopt;
    return "http://127.0.0.1:" + std::to_string(proxy->port());
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void BM_ProgramRefresh(benchmark::State& state) {
  const bool proxied = state.range(0) != 0;
  auto& s = setup();
  net::TransportConfig config;
  config.user_agent = net::kUserAgent;
  net::ProxyAnswer proxy = s.proxy_url(proxied) ? net::parse_proxy_spec(*s.proxy_url(proxied)) : std::nullopt;
  auto client = std::make_shared<net::HttpClient>(
      s.origin(proxied), net::make_platform_transport(config).value(), [proxy] { return proxy; }, [] {});
  auth::TokenProvider provider("bench-device", true,
                               auth::TokenProviderDeps{s.refresh_tokens, [client] { return client; }});
  for (auto _ : state) {
    provider.set_auth_state(true);  // empties the cache, so every call refreshes
    auto token = provider.get_access_token();
    if (!token) state.SkipWithError(token.error().to_text().c_str());
    benchmark::DoNotOptimize(token);
  }
}

size_t discard(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->assign("");
  return size * n;
}

void BM_CurlAloneRefresh(benchmark::State& state) {
  const bool proxied = state.range(0) != 0;
  auto& s = setup();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* c = curl_easy_init();
  const std::string url = s.origin(proxied) + "/sensors/v1/auth/token/refresh";
  const std::string body = R"({"refreshToken":")" + s.refresh_token + R"(","deviceId":"bench-device"})";
  const std::string proxy = s.proxy_url(proxied).value_or("");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string sink;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, varn::net::kUserAgent);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  for (auto _ : state) {
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) state.SkipWithError("refresh failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
}

// Arguments: 0 direct, 1 through the proxy. The floor and the program run alike.
void refresh_runs(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_CurlAloneRefresh)->Apply(refresh_runs);
BENCHMARK(BM_ProgramRefresh)->Apply(refresh_runs);

}  // namespace

BENCHMARK_MAIN();
