#pragma once
// Files the program keeps in the user's own folders (the log file, the client-configuration
// cache). Anyone who can put a name into those folders could plant a FIFO there, which would
// hang the open for good, or a link that makes us append to or replace some other file. So a
// file is opened without blocking and never through a link at its last name, and only a
// regular file is taken.
//
//   auto file = UserFile::open(dir / "plovanti-varn.log", UserFile::Access::Append);
//   replace_user_file(dir / "mdm-client-config.json", text);   // a new file, renamed in place
#include "base/runtime/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace base::os {

class UserFile {
 public:
  enum class Access {
    Read,       // an existing file
    Append,     // created when missing; every write goes to the end
    CreateNew,  // a new file; fails when the name is taken
  };

  static Result<UserFile> open(const std::filesystem::path& path, Access access);

  UserFile(UserFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  UserFile& operator=(UserFile&& other) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile();

  Result<std::uint64_t> size() const;
  // The whole file from where it stands; fails when it holds more than `limit` bytes.
  Result<std::string> read_all(std::uint64_t limit);
  // All of `bytes`, or the system's text; `written` counts what reached the file, also on failure.
  Result<Unit> write_all(std::string_view bytes, std::uint64_t& written);
  // Waits until what was written is on the disk.
  Result<Unit> sync();
  // Whether this open file is still the one named `path`: false once it was deleted, or renamed
  // and another file put in its place.
  bool is_at(const std::filesystem::path& path) const;

  // The file descriptor (POSIX) or HANDLE (Windows), still owned by this object.
  std::intptr_t native_handle() const noexcept { return handle_; }

#ifndef _WIN32
  // The same rule for a name inside an already opened folder.
  static Result<UserFile> open_at(int folder_fd, const char* name, Access access);
#endif

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit UserFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Writes `content` to a new file beside `path` and renames it over `path`: a reader sees the
// old file or the new one whole, never a torn one, and a link at `path` is replaced, not
// followed. The new file is removed again when anything fails.
Result<Unit> replace_user_file(const std::filesystem::path& path, std::string_view content);

// A fresh hidden name in the folder of `path` for the file that will replace it:
// ".mdm-client-config.json.<16 hex digits>.tmp".
Result<std::filesystem::path> temporary_name_beside(const std::filesystem::path& path);

}  // namespace base::os
