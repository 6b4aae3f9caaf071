// User files on Windows: FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
// rather than its target, and the opened handle's attributes and type then refuse it, as they
// refuse a folder or anything that is no disk file.
#include "base/os/user_file.hpp"

#include "base/os/platform/os_error_windows.hpp"

#include <windows.h>

#include <algorithm>

namespace base::os {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Result<Unit> check_regular(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return err("not a regular file");
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return err(win32_error_text(GetLastError()));
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return err("refusing a symbolic link");
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return err("not a regular file");
  return Unit{};
}

}  // namespace

Result<UserFile> UserFile::open(const std::filesystem::path& path, Access access) {
  // Shared for reading, writing and deleting: others may read the log while it is written, and
  // rotation renames it while it is open.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD rights = FILE_READ_ATTRIBUTES;
  DWORD disposition = OPEN_EXISTING;
  switch (access) {
    case Access::Read: rights |= GENERIC_READ; break;
    case Access::Append:
      rights |= FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Access::CreateNew:
      rights |= GENERIC_WRITE | DELETE;
      disposition = CREATE_NEW;
      break;
  }
  HANDLE handle = CreateFileW(path.c_str(), rights, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return err(win32_error_text(GetLastError()));
  UserFile file(reinterpret_cast<std::intptr_t>(handle));
  if (auto regular = check_regular(handle); !regular) return err(regular.error());
  return file;
}

bool UserFile::is_at(const std::filesystem::path& path) const {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!GetFileInformationByHandle(as_handle(handle_), &open) || open.nNumberOfLinks == 0) return false;
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(as_handle(handle_), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    return false;
  }
  HANDLE other = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(other, &named) != 0;
  CloseHandle(other);
  return got && named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
         named.nFileIndexHigh == open.nFileIndexHigh && named.nFileIndexLow == open.nFileIndexLow;
}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

UserFile::~UserFile() {
  if (handle_ != kNone) CloseHandle(as_handle(handle_));
}

Result<std::uint64_t> UserFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_), &size)) return err(win32_error_text(GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::string> UserFile::read_all(std::uint64_t limit) {
  std::string content;
  char buffer[16384];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(as_handle(handle_), buffer, sizeof buffer, &n, nullptr)) return err(win32_error_text(GetLastError()));
    if (n == 0) return content;
    content.append(buffer, n);
    if (content.size() > limit) return err("the file is larger than " + std::to_string(limit) + " bytes");
  }
}

Result<Unit> UserFile::write_all(std::string_view bytes, std::uint64_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(as_handle(handle_), bytes.data() + written, chunk, &n, nullptr)) {
      return err(win32_error_text(GetLastError()));
    }
    if (n == 0) return err("no progress writing the file");
    written += n;
  }
  return Unit{};
}

Result<Unit> UserFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return err(win32_error_text(GetLastError()));
  return Unit{};
}

Result<Unit> replace_user_file(const std::filesystem::path& path, std::string_view content) {
  auto temporary = temporary_name_beside(path);
  if (!temporary) return err(temporary.error());
  Result<Unit> done = Unit{};
  {
    auto file = UserFile::open(*temporary, UserFile::Access::CreateNew);
    if (!file) return err(file.error());
    std::uint64_t written = 0;
    done = file->write_all(content, written);
    if (done) done = file->sync();
  }  // closed before the move: Windows cannot rename a file that is open without sharing
  // A link at `path` is replaced by the move, not followed.
  if (done && !MoveFileExW(temporary->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    done = err(win32_error_text(GetLastError()));
  }
  if (!done) DeleteFileW(temporary->c_str());
  return done;
}

}  // namespace base::os
