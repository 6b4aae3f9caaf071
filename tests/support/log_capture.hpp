#pragma once
// Keeps the log records a test produces, as lines or with their levels; back to the default
// outputs when it goes.
#include "base/logging/service.hpp"
#include "base/tests/logging/default_outputs.hpp"

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace varn::testing {

struct LogRecord {
  base::log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Every: all levels pass, through a log folder of the capture's own. Default: the
  // facility's default outputs and level, as a program that configured nothing has them.
  enum class Levels { Every, Default };

  explicit LogCapture(Levels levels = Levels::Every) {
    if (levels == Levels::Every) {
      std::random_device rd;
      dir_ = std::filesystem::temp_directory_path() / ("varn-log-" + std::to_string(rd()) + std::to_string(rd()));
      base::log::LogConfig config;
      config.log_dir = dir_;
      config.file_stem = "plovanti-varn";
      config.max_level = base::log::LevelFilter::Trace;
      configured_ = base::log::configure(config, base::log::native_log_file_system()).ok();
    } else {
      base::log::test::reset_to_default();
      configured_ = true;
    }
    base::log::add_sink([this](base::log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      records_.push_back(LogRecord{level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() {
    base::log::test::reset_to_default();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool configured() const { return configured_; }

  // The records since the last take, each as "<target> <message>".
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    for (auto& record : take_records()) lines.push_back(record.target + " " + record.message);
    return lines;
  }

  // The records since the last take.
  std::vector<LogRecord> take_records() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  std::filesystem::path dir_;
  bool configured_ = false;
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace varn::testing
