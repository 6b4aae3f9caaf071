// The one logging facility: an spdlog logger whose sinks are ours. Each sink holds its own
// lock, so the lines of two records never interleave and a rotation never meets a write.
#include "base/logging/log.hpp"

#include "base/logging/format.hpp"
#include "base/logging/service.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace base::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

Level from_spdlog(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::debug: return Level::Debug;
    default: return Level::Trace;
  }
}

std::string_view view(spdlog::string_view_t s) noexcept { return {s.data(), s.size()}; }

void write_to_stderr(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

// The target travels in the message's logger name, which sinks read back.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::unique_ptr<RotatingLogFile> file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    line_.clear();
    append_log_line(line_, msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
    if (auto written = file_->write_line(line_); !written) {
      std::string_view record(line_);
      if (record.ends_with('\n')) record.remove_suffix(1);
      report_on_stderr("cannot write log record " + std::string(record) + " to " + path_text(file_->path()) + ": " +
                       written.error());
    }
  }
  void flush_() override {}

 private:
  std::unique_ptr<RotatingLogFile> file_;
  std::string line_;
};

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    line_.clear();
    append_log_line(line_, msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
    write_to_stderr(line_);
  }
  void flush_() override {}

 private:
  std::string line_;
};

class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CallbackSink(RecordSink sink) : sink_(std::move(sink)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    sink_(from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
  }
  void flush_() override {}

 private:
  RecordSink sink_;
};

class RecordLogger final : public spdlog::logger {
 public:
  explicit RecordLogger(spdlog::sink_ptr first) : spdlog::logger("varn", std::move(first)) {
    set_level(spdlog::level::trace);  // the facility filters before records get here
    flush_on(spdlog::level::off);     // sinks write each record through at once
    set_error_handler([](const std::string& text) { report_on_stderr("log output failed: " + text); });
  }

  void record(SystemTime time, Level level, std::string_view target, std::string_view message) {
    const spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                       to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    sink_it_(msg);
  }
};

struct Facility {
  std::shared_mutex mutex;  // shared by writers; exclusive while outputs change
  std::shared_ptr<RecordLogger> logger;
  TimeSource now;
  std::atomic<int> filter{static_cast<int>(LevelFilter::Info)};
};

TimeSource system_time() {
  return [] { return std::chrono::system_clock::now(); };
}

// Never destroyed: threads may still log while the process ends.
Facility& facility() {
  static Facility* const instance = [] {
    auto* f = new Facility;
    f->logger = std::make_shared<RecordLogger>(std::make_shared<StderrSink>());
    f->now = system_time();
    return f;
  }();
  return *instance;
}

thread_local bool inside_write = false;

}  // namespace

bool enabled(Level level) noexcept {
  return passes(static_cast<LevelFilter>(facility().filter.load(std::memory_order_relaxed)), level);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (!enabled(level)) return;
  try {
    if (inside_write) {
      // A sink that logs would wait on its own lock; its record goes to stderr instead.
      write_to_stderr(format_log_line(std::chrono::system_clock::now(), level, target, message));
      return;
    }
    inside_write = true;
    struct Leave {
      ~Leave() { inside_write = false; }
    } leave;
    Facility& f = facility();
    std::shared_lock lock(f.mutex);
    f.logger->record(f.now(), level, target, message);
  } catch (...) {
    // Nothing may escape a log call; the record is lost only when even stderr fails.
  }
}

Result<Unit> configure(const LogConfig& config, std::shared_ptr<LogFileSystem> fs, TimeSource now) {
  if (!now) now = system_time();
  if (!fs) return err("no file system for the log file");
  auto file = RotatingLogFile::open(config, std::move(fs), now);
  if (!file) return err(std::move(file).error());
  auto logger = std::make_shared<RecordLogger>(std::make_shared<FileSink>(std::move(file).value()));
  Facility& f = facility();
  std::unique_lock lock(f.mutex);
  f.logger = std::move(logger);
  f.now = std::move(now);
  f.filter.store(static_cast<int>(config.max_level), std::memory_order_relaxed);
  return Unit{};
}

void use_standard_error(LevelFilter max_level) {
  auto logger = std::make_shared<RecordLogger>(std::make_shared<StderrSink>());
  Facility& f = facility();
  std::unique_lock lock(f.mutex);
  f.logger = std::move(logger);
  f.filter.store(static_cast<int>(max_level), std::memory_order_relaxed);
}

void add_sink(RecordSink sink) {
  if (!sink) return;
  auto added = std::make_shared<CallbackSink>(std::move(sink));
  Facility& f = facility();
  std::unique_lock lock(f.mutex);
  f.logger->sinks().push_back(std::move(added));
}

LevelFilter max_level() noexcept { return static_cast<LevelFilter>(facility().filter.load(std::memory_order_relaxed)); }

}  // namespace base::log
