#pragma once
// The file operations the log file needs, behind one small interface so each platform can
// open the file the way it must (Windows shares it for reading, writing and deleting).
#include "base/runtime/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

// Paths as UTF-8 text and back, whatever the platform's narrow encoding.
inline std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}
inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A file opened for appending.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Writes all of `bytes` at the end of the file, or fails with the system's text.
  // `written` is set to what reached the file, also on failure.
  virtual Result<Unit> append(std::string_view bytes, std::uint64_t& written) = 0;
  // Still the file named `path`: not deleted, not renamed away with another in its place.
  virtual bool is_at(const std::filesystem::path& path) const = 0;
};

struct OpenedLogFile {
  std::unique_ptr<LogFile> file;
  std::uint64_t size = 0;  // at the time of opening
};

class LogFileSystem {
 public:
  virtual ~LogFileSystem() = default;
  virtual Result<Unit> create_directories(const std::filesystem::path& dir) = 0;
  // Opens for appending, creating the file when missing.
  virtual Result<OpenedLogFile> open_append(const std::filesystem::path& file) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Fails rather than replace an existing `to`.
  virtual Result<Unit> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual Result<Unit> remove(const std::filesystem::path& file) = 0;
  // Names (UTF-8) of the regular files directly in `dir`.
  virtual Result<std::vector<std::string>> list_files(const std::filesystem::path& dir) = 0;
};

// The parts both platforms share: the file is opened as every file in the user's folders is,
// never through a link and never blocking, and only a regular file is taken.
Result<OpenedLogFile> open_regular_log_file(const std::filesystem::path& file);
// The parts both platforms do with the standard library.
Result<Unit> create_directories_with_std(const std::filesystem::path& dir);
Result<std::vector<std::string>> list_regular_files_with_std(const std::filesystem::path& dir);

// This platform's implementation. On POSIX systems the log folder is opened once and every file
// in it is reached through that open folder, so a folder replaced by a link later changes
// nothing; the folders below `followed_base` are never reached through a link, and the folder
// and the file must belong to the user. Without `followed_base`, links are followed only above
// the first folder it creates.
std::shared_ptr<LogFileSystem> native_log_file_system(const std::filesystem::path& followed_base = {});

}  // namespace base::log
