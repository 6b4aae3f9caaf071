// Network sensor costs on the kernel, inside a private network namespace (needs root):
//   BM_Snapshot            CPU cost of one collection over three uplinks
//   BM_RouteChangeToUpdate time from `ip route replace default ...` to "network-updated",
//                          20 changes; the counters give the median and the worst
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "sensors/network/netns.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/sensor.hpp"

namespace {

using varn::sensors::testing::PrivateNetns;
using Clock = std::chrono::steady_clock;

bool uplink(const char* link, const char* peer, const char* address) {
  return PrivateNetns::run({"ip", "link", "add", link, "type", "veth", "peer", "name", peer}) &&
         PrivateNetns::run({"ip", "link", "set", link, "up"}) && PrivateNetns::run({"ip", "link", "set", peer, "up"}) &&
         PrivateNetns::run({"ip", "addr", "add", address, "dev", link});
}

void BM_Snapshot(benchmark::State& state) {
  PrivateNetns ns;
  if (!ns.ok() || !uplink("va", "pa", "10.77.0.2/24") || !uplink("wc", "pc", "10.78.0.2/24") ||
      !uplink("ve", "pe", "10.79.0.2/24") ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va", "metric", "10"}) ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.78.0.1", "dev", "wc", "metric", "20"}) ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.79.0.1", "dev", "ve", "metric", "30"}) ||
      !PrivateNetns::run({"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud",
                          "permanent"})) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  auto tables = varn::sensors::make_network_tables();
  for (auto _ : state) benchmark::DoNotOptimize(varn::sensors::collect_network_snapshot(*tables));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// Records when each update reached the page side.
class TimingHost : public varn::sensors::SensorHost {
 public:
  varn::sensors::MonitorCache& monitor_cache() override { return monitors_; }
  varn::sensors::NetworkCache& network_cache() override { return network_; }
  void emit(std::string_view event, std::string) override {
    if (event != "network-updated") return;
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    cv_.notify_all();
  }
  void send_sensor_event(varn::sensors::SensorEvent) override {}

  std::optional<Clock::time_point> wait_for_update(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() > index; })) return std::nullopt;
    return times_[index];
  }

 private:
  varn::sensors::MonitorCache monitors_;
  varn::sensors::NetworkCache network_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;
};

void BM_RouteChangeToUpdate(benchmark::State& state) {
  PrivateNetns ns;
  if (!ns.ok() || !uplink("va", "pa", "10.77.0.2/24") || !uplink("wc", "pc", "10.78.0.2/24")) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  auto host = std::make_shared<TimingHost>();
  varn::sensors::NetworkSensor sensor(varn::sensors::NetworkSensorDeps::platform([] {}));
  if (!sensor.start(host).ok()) {
    state.SkipWithError("sensor did not start");
    return;
  }
  std::vector<double> latencies;
  std::size_t index = 1;  // update 0 is the first reading
  for (auto _ : state) {
    const char* gateway = index % 2 ? "10.78.0.1" : "10.77.0.1";
    const char* link = index % 2 ? "wc" : "va";
    auto start = Clock::now();
    PrivateNetns::run({"ip", "route", "replace", "default", "via", gateway, "dev", link});
    auto done = host->wait_for_update(index++);
    if (!done) {
      state.SkipWithError("no update within 10 s");
      break;
    }
    double seconds = std::chrono::duration<double>(*done - start).count();
    latencies.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  (void)sensor.stop();
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_RouteChangeToUpdate)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
