// Log file operations on Windows. The file itself is opened by the user-file helper, shared for
// reading, writing and deleting, so other programs can read it and rotation can rename it.
#include "base/logging/file_system.hpp"

#include "base/os/platform/os_error_windows.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace base::log {
namespace {

class WindowsLogFileSystem final : public LogFileSystem {
 public:
  Result<Unit> create_directories(const std::filesystem::path& dir) override {
    return create_directories_with_std(dir);
  }

  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override { return open_regular_log_file(file); }

  bool exists(const std::filesystem::path& path) override {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Result<Unit> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return err(os::win32_error_text(GetLastError()));
    return Unit{};
  }

  Result<Unit> remove(const std::filesystem::path& file) override {
    if (!DeleteFileW(file.c_str())) return err(os::win32_error_text(GetLastError()));
    return Unit{};
  }

  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    return list_regular_files_with_std(dir);
  }
};

}  // namespace

std::shared_ptr<LogFileSystem> native_log_file_system(const std::filesystem::path&) {
  return std::make_shared<WindowsLogFileSystem>();
}

}  // namespace base::log
