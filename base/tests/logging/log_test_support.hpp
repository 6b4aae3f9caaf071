#pragma once
// Temporary directories, a settable clock and small file helpers for the logging tests.
#include "base/logging/file_system.hpp"
#include "base/logging/format.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace base::log::test {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("varn-log-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) return;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A clock the test sets; safe to read from several threads.
class ManualTime {
 public:
  explicit ManualTime(SystemTime start) : state_(std::make_shared<State>()) { state_->now = start; }
  void set(SystemTime t) {
    std::lock_guard lock(state_->mutex);
    state_->now = t;
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lock(state_->mutex);
    state_->now += d;
  }
  std::function<SystemTime()> source() const {
    return [state = state_] {
      std::lock_guard lock(state->mutex);
      return state->now;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    SystemTime now;
  };
  std::shared_ptr<State> state_;
};

// 2026-03-05 08:04:09 UTC, the example of the line format.
inline SystemTime example_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / March / 5} + hours{8} + minutes{4} + seconds{9};
}

inline void set_environment(const char* name, std::optional<std::string> value) {
#ifdef _WIN32
  const std::wstring wide_name = os::wide(name);
  const std::wstring wide_value = value ? os::wide(*value) : std::wstring();
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real file system, with failures switched on by the test.
class FlakyFileSystem final : public LogFileSystem {
 public:
  int failing_renames = 0;
  int failing_opens = 0;
  int rename_calls = 0;
  bool appends_fail = false;

  Result<Unit> create_directories(const std::filesystem::path& dir) override { return real_->create_directories(dir); }
  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override {
    if (failing_opens > 0) {
      --failing_opens;
      return err("open refused");
    }
    auto opened = real_->open_append(file);
    if (opened) opened->file = std::make_unique<File>(std::move(opened->file), appends_fail);
    return opened;
  }
  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  Result<Unit> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    ++rename_calls;
    if (failing_renames > 0) {
      --failing_renames;
      return err("rename refused");
    }
    return real_->rename_no_replace(from, to);
  }
  Result<Unit> remove(const std::filesystem::path& file) override { return real_->remove(file); }
  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    return real_->list_files(dir);
  }

 private:
  class File final : public LogFile {
   public:
    File(std::unique_ptr<LogFile> real, const bool& fail) : real_(std::move(real)), fail_(fail) {}
    Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
      written = 0;
      if (fail_) return err("No space left on device (os error 28)");
      return real_->append(bytes, written);
    }
    bool is_at(const std::filesystem::path& path) const override { return real_->is_at(path); }

   private:
    std::unique_ptr<LogFile> real_;
    const bool& fail_;
  };
  std::shared_ptr<LogFileSystem> real_ = native_log_file_system();
};

}  // namespace base::log::test
