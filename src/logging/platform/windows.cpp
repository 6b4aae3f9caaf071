// Log file operations on Windows. The file is shared for reading, writing and deleting, so
// other programs can read it while it is open and rotation can rename it.
#include "logging/file_system.hpp"

#include <windows.h>

#include <algorithm>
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

class WindowsLogFile final : public LogFile {
 public:
  explicit WindowsLogFile(HANDLE handle) : handle_(handle) {}
  ~WindowsLogFile() override { CloseHandle(handle_); }
  WindowsLogFile(const WindowsLogFile&) = delete;
  WindowsLogFile& operator=(const WindowsLogFile&) = delete;

  Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
    written = 0;
    while (written < bytes.size()) {
      const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(bytes.size() - written, 1u << 30));
      DWORD n = 0;
      if (!WriteFile(handle_, bytes.data() + written, chunk, &n, nullptr)) return err(os_error(GetLastError()));
      if (n == 0) return err("no progress writing the log file");
      written += n;
    }
    return Unit{};
  }

 private:
  HANDLE handle_;
};

class WindowsLogFileSystem final : public LogFileSystem {
 public:
  Result<Unit> create_directories(const std::filesystem::path& dir) override {
    return create_directories_with_std(dir);
  }

  Result<OpenedLogFile> open_append(const std::filesystem::path& file) override {
    HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return err(os_error(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
      const DWORD code = GetLastError();
      CloseHandle(handle);
      return err(os_error(code));
    }
    return OpenedLogFile{std::make_unique<WindowsLogFile>(handle), static_cast<std::uint64_t>(size.QuadPart)};
  }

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
