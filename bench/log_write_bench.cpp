// Cost of one log record reaching the log file: through the facade (level check, formatting,
// the logger and its file sink, each record written through) and through the rotating file
// alone. Rotation at the real 5 MiB limit is part of the measure, amortised over the records of
// each file. The floor beside them: spdlog's own file sink with the same line format, flushing
// every record (what the facade does) and buffered.
#include "base/logging/log.hpp"
#include "base/logging/log_file.hpp"
#include "base/logging/service.hpp"
#include "base/tests/logging/default_outputs.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / ("varn-log-bench-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_LogRecordThroughFacade(benchmark::State& state) {
  BenchDir dir;
  base::log::LogConfig config;
  config.log_dir = dir.path();
  config.file_stem = "plovanti-varn";
  if (auto configured = base::log::configure(config, base::log::native_log_file_system()); !configured) {
    state.SkipWithError(configured.error().c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    base::log::info("korvel_app_lib::activity::pipeline", "[network-watcher] snapshot {} sent with status {}", ++n,
                    200);
  }
  base::log::test::reset_to_default();
}
BENCHMARK(BM_LogRecordThroughFacade)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LineIntoRotatingFile(benchmark::State& state) {
  BenchDir dir;
  base::log::LogConfig config;
  config.log_dir = dir.path();
  config.file_stem = "plovanti-varn";
  auto file = base::log::RotatingLogFile::open(config, base::log::native_log_file_system(),
                                               [] { return std::chrono::system_clock::now(); });
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  const std::string line =
      "[2026-03-05][08:04:09][INFO][korvel_app_lib::activity::pipeline] [network-watcher] snapshot 1 sent\n";
  for (auto _ : state) {
    auto written = (*file)->write_line(line);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_LineIntoRotatingFile)->Repetitions(9)->ReportAggregatesOnly(true);

void spdlog_file_sink(benchmark::State& state, bool flush_each) {
  BenchDir dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir.path() / "plovanti-varn.log").string());
  spdlog::logger logger("korvel_app_lib::activity::pipeline", sink);
  logger.set_pattern("[%Y-%m-%d][%H:%M:%S][%^%L%$][%n] %v", spdlog::pattern_time_type::utc);
  if (flush_each) logger.flush_on(spdlog::level::trace);
  int n = 0;
  for (auto _ : state) logger.info("[network-watcher] snapshot {} sent with status {}", ++n, 200);
  logger.flush();
}
void BM_SpdlogFileSinkFlushingEachRecord(benchmark::State& state) { spdlog_file_sink(state, true); }
BENCHMARK(BM_SpdlogFileSinkFlushingEachRecord)->Repetitions(9)->ReportAggregatesOnly(true);
void BM_SpdlogFileSinkBuffered(benchmark::State& state) { spdlog_file_sink(state, false); }
BENCHMARK(BM_SpdlogFileSinkBuffered)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
