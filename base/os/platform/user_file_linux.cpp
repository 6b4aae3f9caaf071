// User files on POSIX: O_NOFOLLOW refuses a link at the last name, O_NONBLOCK keeps a FIFO
// from holding the open, and fstat on the opened descriptor decides what it is.
#include "base/os/user_file.hpp"

#include "base/os/platform/os_error_linux.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::os {
namespace {

int open_flags(UserFile::Access access) {
  const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  switch (access) {
    case UserFile::Access::Read: return common | O_RDONLY;
    case UserFile::Access::Append: return common | O_WRONLY | O_APPEND | O_CREAT;
    case UserFile::Access::CreateNew: return common | O_WRONLY | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

std::string open_error(int code) {
  // What O_NOFOLLOW answers for a link; the system's own text ("Too many levels of symbolic
  // links") would hide why.
  if (code == ELOOP) return "refusing a symbolic link";
  // A FIFO without a reader, opened for writing without blocking.
  if (code == ENXIO) return "not a regular file";
  return errno_text(code);
}

}  // namespace

Result<UserFile> UserFile::open(const std::filesystem::path& path, Access access) {
  return open_at(AT_FDCWD, path.c_str(), access);
}

Result<UserFile> UserFile::open_at(int folder_fd, const char* name, Access access) {
  // The log file is private to the user; the cache was always made with the default mode.
  const mode_t mode = access == Access::Append ? 0600 : 0666;
  int fd = -1;
  do {
    fd = ::openat(folder_fd, name, open_flags(access), mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(open_error(errno));
  UserFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  return file;
}

bool UserFile::is_at(const std::filesystem::path& path) const {
  struct stat open {
  }, named{};
  if (::fstat(static_cast<int>(handle_), &open) != 0 || open.st_nlink == 0) return false;
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

UserFile::~UserFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

Result<std::uint64_t> UserFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return err(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> UserFile::read_all(std::uint64_t limit) {
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) return err("the file is larger than " + std::to_string(limit) + " bytes");
  }
}

Result<Unit> UserFile::write_all(std::string_view bytes, std::uint64_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return err("no progress writing the file");
    written += static_cast<std::uint64_t>(n);
  }
  return Unit{};
}

Result<Unit> UserFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return err(errno_text(errno));
  return Unit{};
}

Result<Unit> replace_user_file(const std::filesystem::path& path, std::string_view content) {
  auto temporary = temporary_name_beside(path);
  if (!temporary) return err(temporary.error());
  auto file = UserFile::open(*temporary, UserFile::Access::CreateNew);
  if (!file) return err(file.error());
  std::uint64_t written = 0;
  Result<Unit> done = file->write_all(content, written);
  if (done) done = file->sync();
  // rename(2) replaces whatever the name held, a link included, and never follows it.
  if (done && ::rename(temporary->c_str(), path.c_str()) != 0) done = err(errno_text(errno));
  if (!done) ::unlink(temporary->c_str());
  return done;
}

}  // namespace base::os
