#pragma once
// Puts the logging facility back in its start-up state for the next test: records of level info
// and above on the standard error stream, in the log line format. The facility has no way back
// by itself (the program configures it once), so the "log file" here is the error stream.
#include "base/logging/service.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

namespace base::log::test {

class StderrLogFileSystem final : public LogFileSystem {
 public:
  Result<Unit> create_directories(const std::filesystem::path&) override { return Unit{}; }
  Result<OpenedLogFile> open_append(const std::filesystem::path&) override {
    return OpenedLogFile{std::make_unique<StderrLogFile>(), 0};
  }
  bool exists(const std::filesystem::path&) override { return false; }
  Result<Unit> rename_no_replace(const std::filesystem::path&, const std::filesystem::path&) override { return Unit{}; }
  Result<Unit> remove(const std::filesystem::path&) override { return Unit{}; }
  Result<std::vector<std::string>> list_files(const std::filesystem::path&) override {
    return std::vector<std::string>{};
  }

 private:
  class StderrLogFile final : public LogFile {
   public:
    Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      std::fflush(stderr);
      written = bytes.size();
      return Unit{};
    }
    bool is_at(const std::filesystem::path&) const override { return true; }
  };
};

inline void reset_to_default() {
  LogConfig config;
  config.log_dir = "stderr";
  config.file_stem = "stderr";
  config.max_level = LevelFilter::Info;
  config.max_file_size = std::numeric_limits<std::uint64_t>::max();  // never rotated
  (void)configure(config, std::make_shared<StderrLogFileSystem>(), [] { return std::chrono::system_clock::now(); });
}

}  // namespace base::log::test
