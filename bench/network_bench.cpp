// Network sensor costs on the kernel, inside a private network namespace (needs root):
//   BM_Snapshot            CPU cost of one collection over three uplinks, back to back (warm)
//   BM_IdleSensor          the running sensor on a quiet network, as in the program: CPU of the
//                          debounce thread per collection and of the poll thread per wake-up
//                          (schedstat), one collection every verification tick; beside them the
//                          floor, a bare thread waking from a timed wait at the same interval
//                          (on a virtual machine one wake-up alone can cost a millisecond)
//   BM_RouteChangeToUpdate time from a default-route replace to "network-updated", 20 changes
//                          on links that have settled (IPv6 duplicate-address detection done);
//                          the floor is the 300 ms quiet window. Prints one line per change with
//                          the notices the watcher passed on and the verification ticks that fell
//                          in its quiet window: each of them restarts the window by design.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/runtime/waker.hpp"
#include "process/default_route.hpp"
#include "sensors/network/netns.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/sensor.hpp"

namespace {

using bench_route::replace_default_route;
using varn::sensors::testing::PrivateNetns;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool uplink(const char* link, const char* peer, const char* address) {
  return PrivateNetns::run({"ip", "link", "add", link, "type", "veth", "peer", "name", peer}) &&
         PrivateNetns::run({"ip", "link", "set", link, "up"}) && PrivateNetns::run({"ip", "link", "set", peer, "up"}) &&
         PrivateNetns::run({"ip", "addr", "add", address, "dev", link});
}

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Fresh links run IPv6 duplicate-address detection for a second or two; its end is a real
// address and route change that the watcher reports. Measurements start after it.
bool wait_until_settled(std::chrono::milliseconds limit) {
  auto give_up = Steady::now() + limit;
  while (Steady::now() < give_up) {
    std::ifstream in("/proc/thread-self/net/if_inet6");
    std::string line;
    bool tentative = false;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string address, index, prefix, scope, flags;
      fields >> address >> index >> prefix >> scope >> flags;
      if (std::stoul(flags, nullptr, 16) & 0x40) tentative = true;  // IFA_F_TENTATIVE
    }
    if (!tentative) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Time on the CPU (ns, schedstat) of this process's threads, by name.
std::map<std::string, std::uint64_t> cpu_by_thread() {
  std::map<std::string, std::uint64_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::uint64_t ns = 0;
    std::ifstream(base + "/comm") >> comm;
    std::ifstream(base + "/schedstat") >> ns;
    out[comm] += ns;
  }
  closedir(dir);
  return out;
}

// The real clock, noting when the verification poll's five-second sleeps run out.
class TickClock final : public base::Clock {
 public:
  base::SteadyTime now() const override { return Steady::now(); }
  base::UtcTime utc_now() const override { return base::RealClock::instance().utc_now(); }

  std::vector<Steady::time_point> ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 protected:
  void sleep_until(const std::shared_ptr<base::detail::WakerState>& waker, std::unique_lock<std::mutex>& lock,
                   base::SteadyTime deadline) const override {
    bool poll = deadline - Steady::now() > 1s;
    waker->cv.wait_until(lock, deadline);
    if (poll && Steady::now() >= deadline && thread_name().rfind("network-verify", 0) == 0) {
      std::lock_guard guard(mutex_);
      ticks_.push_back(Steady::now());
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Steady::time_point> ticks_;
};

// Records the updates that reach the page side, the watcher's notices and the collections.
class TimingHost : public varn::sensors::SensorHost {
 public:
  varn::sensors::MonitorCache& monitor_cache() override { return monitors_; }
  varn::sensors::NetworkCache& network_cache() override { return network_; }
  void emit(std::string_view event, std::string) override {
    if (event != "network-updated") return;
    std::lock_guard lock(mutex_);
    updates_.push_back(Steady::now());
    cv_.notify_all();
  }
  void send_sensor_event(varn::sensors::SensorEvent) override {}

  void note_notice() {
    std::lock_guard lock(mutex_);
    notices_.push_back(Steady::now());
  }
  void note_collection(Steady::time_point start, std::chrono::nanoseconds cpu) {
    std::lock_guard lock(mutex_);
    collections_.push_back(start);
    collection_cpu_ += cpu;
  }

  std::optional<Steady::time_point> wait_for_update(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return updates_.size() > index; })) return std::nullopt;
    return updates_[index];
  }
  std::vector<Steady::time_point> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<Steady::time_point> collections() {
    std::lock_guard lock(mutex_);
    return collections_;
  }
  std::chrono::nanoseconds collection_cpu() {
    std::lock_guard lock(mutex_);
    return collection_cpu_;
  }

 private:
  varn::sensors::MonitorCache monitors_;
  varn::sensors::NetworkCache network_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Steady::time_point> updates_;
  std::vector<Steady::time_point> notices_;
  std::vector<Steady::time_point> collections_;
  std::chrono::nanoseconds collection_cpu_{0};
};

std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The platform sensor with the host told of every watcher notice and collection.
varn::sensors::NetworkSensorDeps observed_deps(const std::shared_ptr<TimingHost>& host, const TickClock& clock) {
  auto deps = varn::sensors::NetworkSensorDeps::with_ports(
      varn::sensors::make_platform_network_tables(), varn::sensors::make_platform_network_change_source(), [] {},
      varn::sensors::name_current_thread);
  deps.clock = &clock;
  deps.start_watcher = [inner = deps.start_watcher, host](varn::sensors::ChangeCallback callback) {
    return inner([host, callback = std::move(callback)] {
      host->note_notice();
      callback();
    });
  };
  deps.collect = [inner = deps.collect, host] {
    auto start = Steady::now();
    auto cpu = thread_cpu();
    auto result = inner();
    host->note_collection(start, thread_cpu() - cpu);
    return result;
  };
  return deps;
}

void BM_Snapshot(benchmark::State& state) {
  PrivateNetns ns;
  if (!ns.ok() || !uplink("va", "pa", "10.77.0.2/24") || !uplink("wc", "pc", "10.78.0.2/24") ||
      !uplink("ve", "pe", "10.79.0.2/24") ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va", "metric", "10"}) ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.78.0.1", "dev", "wc", "metric", "20"}) ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.79.0.1", "dev", "ve", "metric", "30"}) ||
      !PrivateNetns::run(
          {"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud", "permanent"})) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  auto tables = varn::sensors::make_platform_network_tables();
  for (auto _ : state) benchmark::DoNotOptimize(varn::sensors::collect_network_snapshot(*tables));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// The program's situation: one uplink whose gateway is a permanent neighbour, nothing changing,
// the sensor collecting once per verification tick.
void BM_IdleSensor(benchmark::State& state) {
  PrivateNetns ns;
  if (!ns.ok() || !uplink("va", "pa", "10.77.0.2/24") ||
      !PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va"}) ||
      !PrivateNetns::run(
          {"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud", "permanent"}) ||
      !wait_until_settled(10s)) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  auto host = std::make_shared<TimingHost>();
  TickClock clock;
  varn::sensors::NetworkSensor sensor(observed_deps(host, clock));
  if (!sensor.start(host).ok()) {
    state.SkipWithError("sensor did not start");
    return;
  }
  const auto idle = std::chrono::seconds(state.range(0));
  // The floor beside it: a bare thread that does nothing but wake from a timed wait every
  // verification interval.
  std::mutex floor_mutex;
  std::condition_variable floor_cv;
  bool floor_stop = false;
  std::atomic<int> floor_wakeups{0};
  std::thread floor_thread([&] {
    pthread_setname_np(pthread_self(), "bare-timed-wait");
    std::unique_lock lock(floor_mutex);
    while (!floor_cv.wait_until(lock, Steady::now() + 5s, [&] { return floor_stop; })) ++floor_wakeups;
  });
  std::this_thread::sleep_for(100ms);
  int floor_before = floor_wakeups;
  std::size_t collections_before = host->collections().size();
  std::size_t ticks_before = clock.ticks().size();
  auto cpu_before = cpu_by_thread();
  auto collect_cpu_before = host->collection_cpu();
  for (auto _ : state) std::this_thread::sleep_for(idle);
  auto cpu_after = cpu_by_thread();
  std::size_t collections = host->collections().size() - collections_before;
  std::size_t ticks = clock.ticks().size() - ticks_before;
  auto collect_cpu = host->collection_cpu() - collect_cpu_before;
  int floor_count = floor_wakeups - floor_before;
  (void)sensor.stop();
  {
    std::lock_guard lock(floor_mutex);
    floor_stop = true;
  }
  floor_cv.notify_all();
  floor_thread.join();
  auto delta = [&](const char* name) {
    return static_cast<double>(cpu_after[name] - cpu_before[name]) / 1e6;  // ms
  };
  double debounce_ms = delta("network-debounc");
  double poll_ms = delta("network-verify-");
  state.counters["collections"] = static_cast<double>(collections);
  state.counters["ticks"] = static_cast<double>(ticks);
  if (collections) {
    state.counters["debounce_ms_per_collection"] = debounce_ms / static_cast<double>(collections);
    state.counters["collect_ms_per_collection"] = std::chrono::duration<double, std::milli>(collect_cpu).count() /
                                                  static_cast<double>(collections);
  }
  if (ticks) state.counters["poll_ms_per_wakeup"] = poll_ms / static_cast<double>(ticks);
  if (floor_count > 0) state.counters["bare_wait_ms_per_wakeup"] = delta("bare-timed-wait") / floor_count;
}
BENCHMARK(BM_IdleSensor)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RouteChangeToUpdate(benchmark::State& state) {
  PrivateNetns ns;
  if (!ns.ok() || !uplink("va", "pa", "10.77.0.2/24") || !uplink("wc", "pc", "10.78.0.2/24") ||
      !PrivateNetns::run(
          {"ip", "neigh", "add", "10.77.0.1", "lladdr", "02:00:00:00:77:01", "dev", "va", "nud", "permanent"}) ||
      !PrivateNetns::run(
          {"ip", "neigh", "add", "10.78.0.1", "lladdr", "02:00:00:00:78:01", "dev", "wc", "nud", "permanent"})) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  if (!wait_until_settled(10s)) {
    state.SkipWithError("IPv6 addresses stayed tentative");
    return;
  }
  auto host = std::make_shared<TimingHost>();
  TickClock clock;
  varn::sensors::NetworkSensor sensor(observed_deps(host, clock));
  if (!sensor.start(host).ok()) {
    state.SkipWithError("sensor did not start");
    return;
  }
  struct Change {
    Steady::time_point start, done;
    std::vector<double> notices, ticks;
    double collection = 0;
  };
  std::vector<Change> changes;
  std::size_t index = 1;  // update 0 is the first reading
  for (auto _ : state) {
    const char* gateway = index % 2 ? "10.78.0.1" : "10.77.0.1";
    const char* link = index % 2 ? "wc" : "va";
    Change change;
    change.start = Steady::now();
    if (!replace_default_route(gateway, link)) {
      state.SkipWithError("could not replace the default route");
      break;
    }
    auto done = host->wait_for_update(index++);
    if (!done) {
      state.SkipWithError("no update within 10 s");
      break;
    }
    change.done = *done;
    state.SetIterationTime(std::chrono::duration<double>(*done - change.start).count());
    changes.push_back(std::move(change));
  }
  (void)sensor.stop();
  if (changes.empty()) return;

  // Per change: what reached the debounce thread between the change and its update.
  auto notices = host->notices();
  auto ticks = clock.ticks();
  auto collections = host->collections();
  auto within = [](const std::vector<Steady::time_point>& times, const Change& c, std::vector<double>& out) {
    for (auto t : times)
      if (t >= c.start && t <= c.done) out.push_back(ms_between(c.start, t));
  };
  std::vector<double> latencies, undisturbed;
  int postponed = 0;
  std::printf("route change -> \"network-updated\" (ms after the change; quiet window 300 ms):\n");
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Change& c = changes[i];
    within(notices, c, c.notices);
    within(ticks, c, c.ticks);
    std::vector<double> started;
    within(collections, c, started);
    if (!started.empty()) c.collection = started.back();
    double latency = ms_between(c.start, c.done);
    latencies.push_back(latency);
    // Each notice or tick after the first one restarts the window: the collection moves from
    // 300 ms after the first of them to 300 ms after the last.
    std::vector<double> all = c.notices;
    all.insert(all.end(), c.ticks.begin(), c.ticks.end());
    std::sort(all.begin(), all.end());
    std::size_t restarts = all.empty() ? 0 : all.size() - 1;
    double postponement = all.empty() ? 0 : all.back() - all.front();
    if (restarts == 0)
      undisturbed.push_back(latency);
    else
      ++postponed;
    std::string notice_text, tick_text, restart_text;
    for (double t : c.notices) notice_text += (notice_text.empty() ? "" : " ") + std::to_string(static_cast<int>(t));
    for (double t : c.ticks) tick_text += (tick_text.empty() ? "" : " ") + std::to_string(static_cast<int>(t));
    if (restarts)
      restart_text = "  window restarted " + std::to_string(restarts) + "x, postponed " +
                     std::to_string(static_cast<int>(postponement)) + " ms";
    std::printf("  %2zu  %6.1f ms  notices at [%s]  verification ticks at [%s]  collection at %.1f%s\n", i + 1, latency,
                notice_text.c_str(), tick_text.c_str(), c.collection, restart_text.c_str());
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(undisturbed.begin(), undisturbed.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
  state.counters["postponed"] = postponed;
  if (!undisturbed.empty()) state.counters["max_unpostponed_ms"] = undisturbed.back();
}
BENCHMARK(BM_RouteChangeToUpdate)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
