// A full day of activity-log entries at the fastest rate the debounce allows (one upload every
// 10 s, each with 2 connections and 3 monitors): the memory the log holds, the time the reply
// of "get_activity_log" takes to write, and the time from the command to the script that the
// web view is given (the framework's reply message and its page delivery), for the first read
// and for a re-read after an upload, which names the answer the page holds and so carries only
// the records that changed; then the program's share of one whole upload (the entry queued, the
// page's re-read, the entry sent, the page's re-read), beside the same upload answered as before
// the log knew its revisions (the whole log written, checked and compared with the kept one).
#include "activity/activity_log.hpp"
#include "activity/app_ports.hpp"

#include <korvel/app.hpp>
#include <korvel/headless.hpp>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using varn::activity::ActivityKind;
using varn::activity::ActivityLog;
using varn::activity::ActivityStatus;

constexpr int kEntries = 8640;

std::vector<varn::sensors::NetworkActivityItem> networks(int i) {
  varn::sensors::NetworkActivityItem wifi;
  wifi.is_default = true;
  wifi.gateway_ip = "192.168.178.1";
  wifi.gateway_mac = "3c:a6:2f:12:34:" + std::to_string(10 + i % 80);
  wifi.subnets = {"192.168.178.0/24", "fd00:1234:5678:9abc::/64"};
  wifi.ssids = {"Office-WLAN-5G"};
  wifi.bssids = {"3c:a6:2f:12:34:57"};
  varn::sensors::NetworkActivityItem vpn;
  vpn.gateway_ip = "10.8.0.1";
  vpn.subnets = {"10.8.0.0/16"};
  return {wifi, vpn};
}

std::vector<varn::sensors::MonitorActivityItem> monitors() {
  std::vector<varn::sensors::MonitorActivityItem> out;
  for (int m = 0; m < 3; ++m)
    out.push_back({"CN0" + std::to_string(4711 + m) + "ABCD", "0xA0" + std::to_string(m), "DELL U2723QE", "DEL",
                   std::uint8_t(12 + m), std::uint16_t(2022)});
  return out;
}

void fill(ActivityLog& log, base::ManualClock& clock) {
  for (int i = 0; i < kEntries; ++i) {
    auto r = log.record({ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}, networks(i), monitors());
    log.set_status(r.id, ActivityStatus::sent());
    clock.advance(10s);
  }
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks;
}

void BM_ActivityLogMemory(benchmark::State& state) {
  for (auto _ : state) {
    base::ManualClock clock;
    const auto before = heap_in_use();
    auto log = std::make_unique<ActivityLog>(clock);
    fill(*log, clock);
    state.counters["MiB"] = double(heap_in_use() - before) / (1024.0 * 1024.0);
    state.counters["entries"] = double(log->snapshot().size());
  }
}
BENCHMARK(BM_ActivityLogMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetActivityLogReply(benchmark::State& state) {
  base::ManualClock clock;
  ActivityLog log(clock);
  fill(log, clock);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // What the command answers: the snapshot written as one JSON text.
    std::string text = log.reply_text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_MiB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_GetActivityLogReply)->Unit(benchmark::kMillisecond);

// Keeps the script a web view would evaluate, instead of handing it to a page, and the key of
// the answer it carried, as the page's bridge keeps it.
class ScriptSink : public korvel::HeadlessBackend {
 public:
  void send_to_page(std::string_view, std::string message) override {
    script = korvel::page_delivery_script(message);
    const auto at = message.find(R"("key":)");
    key = at == std::string::npos ? 0 : std::stoull(message.substr(at + 6, 24));
  }
  std::string script;
  std::uint64_t key = 0;
};

// The day's log behind the framework's own command path: a window whose page calls
// "get_activity_log", answered as the dispatcher's row does, each delivery kept by the sink.
struct LogWindow {
  base::ManualClock clock;
  std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>(clock);
  std::shared_ptr<ScriptSink> backend = std::make_shared<ScriptSink>();
  std::optional<korvel::App> app;
  std::string error;

  // `whole`: answered as before the log knew its revisions, the whole text for the framework to
  // compare with the kept one.
  explicit LogWindow(bool whole = false) {
    fill(*log, clock);
    korvel::Builder builder;
    builder.manage(log).invoke_handler([whole](korvel::Invocation& call) {
      auto found = call.state_arg<ActivityLog>("state");
      if (!found) return call.resolver().reject(found.error()), true;
      if (whole)
        call.resolver().resolve_raw_json((*found)->reply_text());
      else
        varn::activity::get_activity_log_command(call, **found);
      return true;
    });
    korvel::AppContext context;
    context.config.identifier = "com.example.bench";
    auto built = builder.backend(backend).build(std::move(context));
    if (!built) {
      error = built.error();
      return;
    }
    app.emplace(std::move(*built));
    auto window = korvel::WebviewWindowBuilder(app->handle(), "main", "index.html").build();
    if (!window) {
      error = window.error();
      return;
    }
    url = backend->page("main").url();
  }

  // The page's "get_activity_log", naming the answer it holds once it has one, and the reply's
  // delivery to the sink.
  void read() {
    korvel::Json message = {{"id", next_id++}, {"cmd", "get_activity_log"}, {"args", korvel::Json::object()}};
    if (backend->key != 0) message["base"] = backend->key;
    backend->host()->on_page_message("main", url, true, korvel::to_json_text(message));
    backend->pump();
  }

 private:
  std::string url;
  std::uint64_t next_id = 1;
};

void BM_GetActivityLogToPageScript(benchmark::State& state) {
  LogWindow w;
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto& backend = w.backend;
  korvel::FakePage& page = backend->page("main");
  for (auto _ : state) {
    page.invoke("get_activity_log");
    backend->pump();
    benchmark::DoNotOptimize(backend->script);
  }
  state.counters["script_MiB"] = double(backend->script.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_GetActivityLogToPageScript)->Unit(benchmark::kMillisecond);

// One upload (the oldest entry pruned, a new one queued), then the page's re-read naming the
// answer it holds; the upload is outside the timing.
void BM_GetActivityLogReadAgain(benchmark::State& state) {
  LogWindow w;
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto& clock = w.clock;
  auto& log = w.log;
  auto& backend = w.backend;
  w.read();
  int upload = kEntries;
  for (auto _ : state) {
    state.PauseTiming();
    clock.advance(10s);
    log->record({ActivityKind::NetworkChanged}, networks(upload++), monitors());
    state.ResumeTiming();
    w.read();
    benchmark::DoNotOptimize(backend->script);
  }
  state.counters["script_KiB"] = double(backend->script.size()) / 1024.0;
}
BENCHMARK(BM_GetActivityLogReadAgain)->Unit(benchmark::kMillisecond);

// One upload as the program makes it, all of it timed: the entry queued (the oldest pruned once
// the day is full), "activity-log-updated" and the page's re-read, the entry sent, the re-read
// again. The page re-reads on the dashboard too, for the page's life.
void one_upload(benchmark::State& state, bool whole) {
  LogWindow w(whole);
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto& backend = w.backend;
  w.read();
  int upload = kEntries;
  std::size_t bytes = 0;
  for (auto _ : state) {
    w.clock.advance(10s);
    auto r = w.log->record({ActivityKind::NetworkChanged}, networks(upload++), monitors());
    w.read();
    bytes = backend->script.size();
    w.log->set_status(r.id, ActivityStatus::sent());
    w.read();
    bytes += backend->script.size();
    benchmark::DoNotOptimize(backend->script);
  }
  state.counters["scripts_KiB"] = double(bytes) / 1024.0;
}
void BM_OneUpload(benchmark::State& state) { one_upload(state, false); }
BENCHMARK(BM_OneUpload)->Unit(benchmark::kMillisecond);
void BM_OneUploadWholeTextCompared(benchmark::State& state) { one_upload(state, true); }
BENCHMARK(BM_OneUploadWholeTextCompared)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
