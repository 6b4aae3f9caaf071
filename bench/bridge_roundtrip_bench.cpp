// Command round trip in the real web view: the page calls a command, the program answers, the
// page's promise settles and it calls the next one. Median over 1,000 calls after 100 warm-up
// calls, measured on the program's clock between consecutive arrivals (one full page -> program
// -> page -> program cycle each). The page's clock is too coarse for single calls; it gives the
// mean over all of them for comparison.
// Beside it, in the same run and alternating with it, the floor: a bare WebKitGTK view whose page
// posts a script message and waits for the answer that the program evaluates back into it (the
// two primitives the bridge is built on, with nothing around them).
// Run under scripts/with-desktop-session (needs a display).
#include "gtk/gtk_fixture.hpp"
#include "test_support.hpp"

#include <korvel/gtk.hpp>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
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

const char* kBarePage = R"(<!doctype html><html><body><script>
(async () => {
  const waiting = [];
  window.__bareAnswer = (value) => waiting.shift()(value);
  const call = (message) => new Promise((resolve) => {
    waiting.push(resolve);
    window.webkit.messageHandlers.bare.postMessage(JSON.stringify(message));
  });
  for (let i = 0; i < 100; i++) await call({cmd: 'ping'});
  const start = performance.now();
  for (let i = 0; i < 1000; i++) await call({cmd: 'ping', i});
  window.webkit.messageHandlers.bare.postMessage(JSON.stringify({cmd: 'done', total: performance.now() - start}));
})();
</script></body></html>)";

struct RoundTrips {
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  double page_total_ms = 0;
  bool done = false;
};

struct Figures {
  double median_us = 0, p90_us = 0, page_mean_us = 0, calls = 0;
};

Figures figures_of(const RoundTrips& trips) {
  std::vector<double> cycles_us;
  for (std::size_t i = 1; i < trips.arrivals.size(); ++i)
    cycles_us.push_back(std::chrono::duration<double, std::micro>(trips.arrivals[i] - trips.arrivals[i - 1]).count());
  std::sort(cycles_us.begin(), cycles_us.end());
  Figures f;
  f.median_us = median(cycles_us);
  f.p90_us = cycles_us.empty() ? 0.0 : cycles_us[cycles_us.size() * 9 / 10];
  f.page_mean_us = trips.page_total_ms * 1000 / kCalls;
  f.calls = static_cast<double>(trips.arrivals.size());
  return f;
}

// The program's bridge: a command through korvel's invoke and its resolver.
std::optional<Figures> measure_bridge(benchmark::State& state, const korvel::gtk_testing::StoredAssets& assets) {
  RoundTrips trips;
  korvel::Builder builder;
  builder.invoke_handler([&](korvel::Invocation& call) {
    if (call.name() == "ping") {
      if (call.args().contains("i")) trips.arrivals.push_back(std::chrono::steady_clock::now());
      call.resolver().resolve(nullptr);
      return true;
    }
    if (call.name() == "done") {
      trips.page_total_ms = call.args().value("total", 0.0);
      trips.done = true;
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
    return std::nullopt;
  }
  auto window = korvel::WebviewWindowBuilder(app->handle(), "main", "index.html").build();
  if (!window || !korvel::gtk_testing::wait_until([&] { return trips.done; }, 120)) {
    state.SkipWithError("the page did not finish its calls");
    return std::nullopt;
  }
  return figures_of(trips);
}

// The floor: a script message and an evaluated answer, on a bare view.
struct BareView {
  RoundTrips trips;
  WebKitWebView* view = nullptr;

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<BareView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    if (message.find("\"done\"") != std::string::npos) {
      auto at = message.find("\"total\":");
      if (at != std::string::npos) self->trips.page_total_ms = std::strtod(message.c_str() + at + 8, nullptr);
      self->trips.done = true;
      return;
    }
    if (message.find("\"i\"") != std::string::npos) self->trips.arrivals.push_back(std::chrono::steady_clock::now());
    static const char kAnswer[] = "window.__bareAnswer(null)";
    webkit_web_view_evaluate_javascript(self->view, kAnswer, sizeof kAnswer - 1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
};

std::optional<Figures> measure_bare(benchmark::State& state) {
  BareView bare;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(&BareView::on_message), &bare);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(bare.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  webkit_web_view_load_html(bare.view, kBarePage, "http://localhost/");
  gtk_widget_show_all(window);
  bool ok = korvel::gtk_testing::wait_until([&] { return bare.trips.done; }, 120);
  gtk_widget_destroy(window);
  if (!ok) {
    state.SkipWithError("the bare page did not finish its calls");
    return std::nullopt;
  }
  return figures_of(bare.trips);
}

// Three rounds, the bridge and the bare view alternating; min / median / max of each median.
void BM_CommandRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display: run under scripts/with-desktop-session");
    return;
  }
  korvel::gtk_testing::StoredAssets assets(std::map<std::string, std::string>{{"/index.html", kPage}});
  for (auto _ : state) {
    std::vector<double> bridge, floor;
    Figures last{};
    for (int round = 0; round < 3; ++round) {
      auto b = measure_bridge(state, assets);
      if (!b) return;
      gtk_init_check(nullptr, nullptr);  // the bridge's backend has initialised GTK; this is a no-op then
      auto f = measure_bare(state);
      if (!f) return;
      bridge.push_back(b->median_us);
      floor.push_back(f->median_us);
      last = *b;
    }
    std::sort(bridge.begin(), bridge.end());
    std::sort(floor.begin(), floor.end());
    state.SetIterationTime(bridge[1] / 1e6);
    state.counters["median_us"] = bridge[1];
    state.counters["min_us"] = bridge.front();
    state.counters["max_us"] = bridge.back();
    state.counters["p90_us"] = last.p90_us;
    state.counters["page_mean_us"] = last.page_mean_us;
    state.counters["calls"] = last.calls;
    state.counters["bare_median_us"] = floor[1];
    state.counters["bare_min_us"] = floor.front();
    state.counters["bare_max_us"] = floor.back();
    state.counters["ratio"] = bridge[1] / floor[1];
  }
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
