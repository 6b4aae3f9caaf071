// Log file operations on POSIX systems. The log folder is opened once, without following links
// below the base folder, and every file in it is opened, renamed, listed and deleted through that
// descriptor: a folder swapped for a link while the program runs leaves the records where they
// were.
#include "base/logging/file_system.hpp"

#include "base/os/platform/os_error_linux.hpp"
#include "base/os/platform/unique_fd_linux.hpp"
#include "base/os/user_file.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::log {
namespace {

// The path with no trailing separator and no "." or ".." steps, for comparing folders.
std::filesystem::path folder_key(const std::filesystem::path& p) {
  auto out = p.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::string owner_problem(const struct stat& st, const char* what) {
  if (st.st_uid == ::geteuid()) return {};
  return std::string(what) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
}

// Opens `dir` step by step. The steps inside `followed_base` follow links as the system does;
// every step below it, and any step after one this creates, refuses a link.
Result<int> open_log_folder(const std::filesystem::path& dir, const std::filesystem::path& followed_base) {
  const auto target = folder_key(dir);
  std::size_t followed = 0;  // how many steps of `target` lie inside the base
  const bool any_base = !followed_base.empty();
  if (any_base) {
    const auto base = folder_key(followed_base);
    auto t = target.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++t) {
      if (t == target.end() || *t != *b) return err("the log folder is not inside " + path_text(base));
      ++followed;
    }
  }
  int fd = ::open(target.is_absolute() ? "/" : ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os::errno_text(errno));
  bool created = false;
  std::size_t index = 0;
  for (const auto& step : target.relative_path()) {
    ++index;
    const std::string name = step.native();
    if (name.empty() || name == ".") continue;
    const bool follow = !created && (any_base ? index + (target.is_absolute() ? 1 : 0) <= followed : true);
    const int flags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int next = ::openat(fd, name.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        ::close(fd);
        return err(os::errno_text(code));
      }
      created = true;
      next = ::openat(fd, name.c_str(), flags | O_NOFOLLOW);
    }
    if (next < 0) {
      const int code = errno;
      struct stat st {};
      const bool link = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      if (link) return err(path_text(step) + " is a symbolic link; refusing it");
      return err(os::errno_text(code));
    }
    ::close(fd);
    fd = next;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return err(os::errno_text(code));
  }
  if (auto problem = owner_problem(st, "the log folder"); !problem.empty()) {
    ::close(fd);
    return err(problem);
  }
  return fd;
}

class FolderLogFile final : public LogFile {
 public:
  FolderLogFile(os::UserFile file, std::shared_ptr<os::UniqueFd> folder, std::string name)
      : file_(std::move(file)), folder_(std::move(folder)), name_(std::move(name)) {}
  Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
    return file_.write_all(bytes, written);
  }
  // Asked of the open folder, not of the path: the folder is what we write into.
  bool is_at(const std::filesystem::path&) const override {
    struct stat open {
    }, named{};
    if (::fstat(static_cast<int>(file_.native_handle()), &open) != 0 || open.st_nlink == 0) return false;
    return ::fstatat(folder_->get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
  }

 private:
  os::UserFile file_;
  std::shared_ptr<os::UniqueFd> folder_;
  std::string name_;
};

class PosixLogFileSystem final : public LogFileSystem {
 public:
  explicit PosixLogFileSystem(std::filesystem::path followed_base) : followed_base_(std::move(followed_base)) {}

  Result<Unit> create_directories(const std::filesystem::path& dir) override {
    auto fd = open_log_folder(dir, followed_base_);
    if (!fd) return err(fd.error());
    folder_ = std::make_shared<os::UniqueFd>(*fd);
    dir_ = folder_key(dir);
    return Unit{};
  }

  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override {
    std::string name;
    if (!inside(file, name)) return open_regular_log_file(file);
    auto opened = os::UserFile::open_at(folder_->get(), name.c_str(), os::UserFile::Access::Append);
    if (!opened) return err(opened.error());
    struct stat st {};
    if (::fstat(static_cast<int>(opened->native_handle()), &st) != 0) return err(os::errno_text(errno));
    if (auto problem = owner_problem(st, "the log file"); !problem.empty()) return err(problem);
    return OpenedLogFile{std::make_unique<FolderLogFile>(std::move(opened).value(), folder_, name),
                         static_cast<std::uint64_t>(st.st_size)};
  }

  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    std::string name;
    if (inside(path, name)) return ::fstatat(folder_->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return ::lstat(path.c_str(), &st) == 0;
  }

  Result<Unit> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::string from_name, to_name;
    const bool here = inside(from, from_name) && inside(to, to_name);
    const int at = here ? folder_->get() : AT_FDCWD;
    const char* f = here ? from_name.c_str() : from.c_str();
    const char* t = here ? to_name.c_str() : to.c_str();
    if (::renameat2(at, f, at, t, RENAME_NOREPLACE) == 0) return Unit{};
    if (errno != EINVAL && errno != ENOSYS) return err(os::errno_text(errno));
    // The file system cannot rename without replacing: a hard link fails on an existing name.
    if (::linkat(at, f, at, t, 0) != 0) return err(os::errno_text(errno));
    if (::unlinkat(at, f, 0) != 0) {
      const int code = errno;
      ::unlinkat(at, t, 0);
      return err(os::errno_text(code));
    }
    return Unit{};
  }

  Result<Unit> remove(const std::filesystem::path& file) override {
    std::string name;
    const bool here = inside(file, name);
    if (::unlinkat(here ? folder_->get() : AT_FDCWD, here ? name.c_str() : file.c_str(), 0) != 0)
      return err(os::errno_text(errno));
    return Unit{};
  }

  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    if (!folder_ || folder_key(dir) != dir_) return list_regular_files_with_std(dir);
    const int fd = ::openat(folder_->get(), ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os::errno_text(errno));
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      const int code = errno;
      ::close(fd);
      return err(os::errno_text(code));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      struct stat st {};
      if (::fstatat(folder_->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
  }

 private:
  // Whether `path` names a file directly in the open folder; `name` is then its name there.
  bool inside(const std::filesystem::path& path, std::string& name) const {
    if (!folder_ || !path.has_filename() || folder_key(path.parent_path()) != dir_) return false;
    name = path.filename().native();
    return true;
  }

  std::filesystem::path followed_base_;
  std::shared_ptr<os::UniqueFd> folder_;
  std::filesystem::path dir_;
};

}  // namespace

std::shared_ptr<LogFileSystem> native_log_file_system(const std::filesystem::path& followed_base) {
  return std::make_shared<PosixLogFileSystem>(followed_base);
}

}  // namespace base::log
