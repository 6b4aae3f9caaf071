#pragma once
// Configuration of the log service: where the file goes, how large it may grow, how many
// rotated files stay, and which levels pass. The program names the file and the environment
// variable of the level; only the level comes from outside the program.
#include "base/logging/log.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base::log {

// The most verbose level that passes; Off lets no record through.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

inline constexpr std::uint64_t kMaxLogFileSize = 5'242'880;
inline constexpr std::size_t kRotatedFilesKept = 5;

// True when a record of `level` passes `filter`.
constexpr bool passes(LevelFilter filter, Level level) noexcept {
  return static_cast<int>(level) < static_cast<int>(filter);
}

// The value of the level variable as a level: a level name in any ASCII letter case, nothing
// trimmed. Unset, empty, unknown or not valid UTF-8 gives Info.
LevelFilter parse_log_level(std::optional<std::string_view> value) noexcept;

// Reads `variable` of this process's environment once and parses it.
LevelFilter log_level_from_environment(std::string_view variable);

struct LogConfig {
  std::filesystem::path log_dir;
  // The current file is "<file_stem>.log", a rotated one "<file_stem>_<time>.log"; required.
  std::string file_stem;
  LevelFilter max_level = LevelFilter::Info;
  std::uint64_t max_file_size = kMaxLogFileSize;
  std::size_t rotated_files_kept = kRotatedFilesKept;
};

// The configuration of the file `file_stem` in `log_dir`, with the level read from the
// environment's `level_variable` now.
LogConfig log_config_from_environment(std::filesystem::path log_dir, std::string file_stem,
                                      std::string_view level_variable);

}  // namespace base::log
