// Command round trip in the real web view: the page calls a command, the program answers, the
// page's promise settles and it calls the next one. Median over 1,000 calls after 100 warm-up
// calls, measured on the program's clock between consecutive arrivals (one full page -> program
// -> page -> program cycle each). The page's clock is too coarse for single calls; it gives the
// mean over all of them for comparison.
// Run under scripts/with-desktop-session (needs a display).
#include "gtk/gtk_fixture.hpp"
#include "test_support.hpp"

#include <korvel/gtk.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kCalls = 1000;

const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  const K = window.__KORVEL_INTERNALS__;
  for (let i = 0; i < 100; i++) await K.invoke('ping', {});
  const start = performance.now();
  for (let i = 0; i < 1000; i++) await K.invoke('ping', {i});
  await K.invoke('done', {total: performance.now() - start});
})();
</script></body></html>)";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_CommandRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display: run under scripts/with-desktop-session");
    return;
  }
  korvel::gtk_testing::StoredAssets assets(std::map<std::string, std::string>{{"/index.html", kPage}});
  for (auto _ : state) {
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    double page_total_ms = 0;
    bool done = false;
    korvel::Builder builder;
    builder.invoke_handler([&](korvel::Invocation& call) {
      if (call.name() == "ping") {
        if (call.args().contains("i")) arrivals.push_back(std::chrono::steady_clock::now());
        call.resolver().resolve(nullptr);
        return true;
      }
      if (call.name() == "done") {
        page_total_ms = call.args().value("total", 0.0);
        done = true;
        call.resolver().resolve(nullptr);
        return true;
      }
      return false;
    });
    auto ctx = korvel::testing::test_context();
    ctx.assets = assets.table();
    auto app = builder.backend(korvel::make_gtk_backend()).build(std::move(ctx));
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    auto window = korvel::WebviewWindowBuilder(app->handle(), "main", "index.html").build();
    if (!window || !korvel::gtk_testing::wait_until([&] { return done; }, 120)) {
      state.SkipWithError("the page did not finish its calls");
      return;
    }
    std::vector<double> cycles_us;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      cycles_us.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    double med = median(cycles_us);
    state.SetIterationTime(med / 1e6);
    state.counters["median_us"] = med;
    state.counters["p90_us"] = [&] {
      auto v = cycles_us;
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() * 9 / 10];
    }();
    state.counters["page_mean_us"] = page_total_ms * 1000 / kCalls;
    state.counters["calls"] = static_cast<double>(arrivals.size());
  }
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
