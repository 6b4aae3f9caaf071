#pragma once
// Lets every record through and keeps the sensors' lines for the test; back to the default
// outputs when it goes.
#include "logging/default_outputs.hpp"
#include "logging/service.hpp"

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace varn::sensors::testing {

class LogCapture {
 public:
  LogCapture() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("varn-log-" + std::to_string(rd()) + std::to_string(rd()));
    logging::LogConfig config;
    config.log_dir = dir_;
    config.max_level = logging::LevelFilter::Trace;
    configured_ = logging::configure(config).ok();
    logging::add_sink([this](logging::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(target) + " " + std::string(message));
    });
  }
  ~LogCapture() {
    logging::test::reset_to_default();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool configured() const { return configured_; }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::filesystem::path dir_;
  bool configured_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace varn::sensors::testing
