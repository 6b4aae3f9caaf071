// Log file operations on POSIX systems.
#include "logging/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace varn::logging {
namespace {

std::string os_error(int code) { return std::system_category().message(code) + " (os error " + std::to_string(code) + ")"; }

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
    written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error(errno));
      }
      if (n == 0) return err("no progress writing the log file");
      written += static_cast<std::uint64_t>(n);
    }
    return Unit{};
  }

 private:
  int fd_;
};

class PosixLogFileSystem final : public LogFileSystem {
 public:
  Result<Unit> create_directories(const std::filesystem::path& dir) override {
    return create_directories_with_std(dir);
  }

  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return err(os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int code = errno;
      ::close(fd);
      return err(os_error(code));
    }
    return OpenedLogFile{std::make_unique<PosixLogFile>(fd), static_cast<std::uint64_t>(st.st_size)};
  }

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

}  // namespace varn::logging
