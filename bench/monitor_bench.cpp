// One monitor refresh as the Linux sensor does it (sysfs walk, EDID reads, decoding) over a tree
// with four external monitors and a laptop panel, and the EDID decoding alone.
#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/display_port_linux.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace varn::sensors;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
Bytes fixture(const std::string& name) {
  // The fixtures sit beside the sources; __FILE__ is absolute in our builds.
  std::ifstream in(fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/edid" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A throwaway DRM sysfs tree in the temp directory, removed with its contents when the object
// goes.
class Tree {
 public:
  Tree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("varn-bench-drm-" + std::to_string(rd()));
    fs::create_directories(root_ / "card0");
    // Five connectors are connected, one of them the eDP panel, and DP-3 is disconnected with an
    // empty EDID; the enumeration below is expected to return four.
    add("card0-eDP-1", "connected", fixture("benq.bin"));
    add("card0-DP-1", "connected", fixture("dell_ext.bin"));
    add("card0-DP-2", "connected", fixture("lg.bin"));
    add("card0-DP-3", "disconnected", {});
    add("card0-HDMI-A-1", "connected", fixture("samsung.bin"));
    add("card0-HDMI-A-2", "connected", fixture("hp.bin"));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  // Each connector directory gets a "status" line and an "edid" file of the raw bytes, empty when
  // none are given.
  void add(const std::string& name, const std::string& status, const Bytes& edid) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "status") << status << "\n";
    std::ofstream(root_ / name / "edid", std::ios::binary)
        .write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
  }
  fs::path root_;
};

void BM_EnumerateMonitorsSysfs(benchmark::State& state) {
  Tree tree;
  SysfsDisplayPort port(tree.root());
  for (auto _ : state) {
    auto list = enumerate_monitors(port);
    // Any count other than four marks the run as failed instead of timing a wrong tree.
    if (!list.ok() || list->size() != 4) state.SkipWithError("expected four monitors");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_EnumerateMonitorsSysfs)->Unit(benchmark::kMicrosecond);

void BM_DecodeEdid(benchmark::State& state) {
  // The EDID is loaded outside the loop; a fresh MonitorInfo each pass keeps every decode starting
  // from defaults.
  const Bytes edid = fixture("hp.bin");
  for (auto _ : state) {
    MonitorInfo info;
    apply_edid(info, edid);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_DecodeEdid)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
