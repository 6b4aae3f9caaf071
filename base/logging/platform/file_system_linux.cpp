// Log file operations on POSIX systems.
#include "base/logging/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace base::log {
namespace {

std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

class PosixLogFileSystem final : public LogFileSystem {
 public:
  Result<Unit> create_directories(const std::filesystem::path& dir) override {
    return create_directories_with_std(dir);
  }

  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override { return open_regular_log_file(file); }

  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  Result<Unit> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Unit{};
    if (errno != EINVAL && errno != ENOSYS) return err(os_error(errno));
    // The file system cannot rename without replacing: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return err(os_error(errno));
    if (::unlink(from.c_str()) != 0) {
      const int code = errno;
      ::unlink(to.c_str());
      return err(os_error(code));
    }
    return Unit{};
  }

  Result<Unit> remove(const std::filesystem::path& file) override {
    if (::unlink(file.c_str()) != 0) return err(os_error(errno));
    return Unit{};
  }

  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    return list_regular_files_with_std(dir);
  }
};

}  // namespace

std::shared_ptr<LogFileSystem> native_log_file_system() { return std::make_shared<PosixLogFileSystem>(); }

}  // namespace base::log
