#pragma once
// The log file with its size limit and rotation. Not thread-safe: its sink serialises
// every call, so a rotation never meets a write.
#include "base/logging/config.hpp"
#include "base/logging/file_system.hpp"
#include "base/logging/format.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

using TimeSource = std::function<SystemTime()>;

// Reports a problem of the log file itself; by default on the standard error stream.
using LogProblemReporter = std::function<void(std::string_view text)>;
void report_on_stderr(std::string_view text);

// The name of the current file, "<stem>.log".
std::string current_log_file_name(std::string_view stem);

// The key of a rotated file's name ("<stem>_<key>.log"), or nothing for any other name, the
// current file's included.
std::optional<std::string_view> rotated_file_key(std::string_view stem, std::string_view file_name);

class RotatingLogFile {
 public:
  // After a failed rotation the file keeps growing; the next attempt waits this long.
  static constexpr std::chrono::seconds kRotationRetryDelay{60};
  // How often a write checks that the open file is still the one at the log's path.
  static constexpr std::chrono::seconds kPathCheckInterval{1};

  // Creates the directory, opens the file, rotates it when already at the limit and
  // prunes old rotated files. An error here (an empty stem too) means the service cannot start.
  static Result<std::unique_ptr<RotatingLogFile>> open(const LogConfig& config, std::shared_ptr<LogFileSystem> fs,
                                                       TimeSource now, LogProblemReporter report = report_on_stderr);

  // Appends one whole line, rotating first when it would take a non-empty file over the limit.
  // When the open file was deleted or replaced, the line goes to the file now at the path.
  Result<Unit> write_line(std::string_view line);

  std::uint64_t size() const noexcept { return size_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  RotatingLogFile(const LogConfig& config, std::shared_ptr<LogFileSystem> fs, TimeSource now,
                  LogProblemReporter report);

  bool rotation_may_be_tried() const;
  void follow_the_path();
  Result<Unit> reopen();
  Result<Unit> rotate();
  void prune(std::size_t keep);
  Result<Unit> move_aside(const std::filesystem::path& taken);

  std::filesystem::path dir_;
  std::string stem_;
  std::filesystem::path path_;
  std::uint64_t max_size_;
  std::size_t kept_;
  std::shared_ptr<LogFileSystem> fs_;
  TimeSource now_;
  LogProblemReporter report_;
  std::unique_ptr<LogFile> file_;
  std::uint64_t size_ = 0;
  // The open file was renamed already but no new one could be opened in its place.
  bool renamed_without_replacement_ = false;
  std::optional<SystemTime> retry_rotation_at_;
  std::optional<SystemTime> next_path_check_;
};

}  // namespace base::log
