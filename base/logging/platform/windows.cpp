// Log file operations on Windows. The file itself is opened by the user-file helper, shared for
// reading, writing and deleting, so other programs can read it and rotation can rename it.
#include "logging/file_system.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace varn::logging {
namespace {

std::string os_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", n);
  if (text != nullptr) LocalFree(text);
  // System texts end in CR LF; a record must stay on one line.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  std::string utf8;
  if (!wide.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    }
  }
  if (utf8.empty()) utf8 = "Windows error";
  return utf8 + " (os error " + std::to_string(code) + ")";
}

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
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return err(os_error(GetLastError()));
    return Unit{};
  }

  Result<Unit> remove(const std::filesystem::path& file) override {
    if (!DeleteFileW(file.c_str())) return err(os_error(GetLastError()));
    return Unit{};
  }

  Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) override {
    return list_regular_files_with_std(dir);
  }
};

}  // namespace

std::shared_ptr<LogFileSystem> native_log_file_system() { return std::make_shared<WindowsLogFileSystem>(); }

}  // namespace varn::logging
