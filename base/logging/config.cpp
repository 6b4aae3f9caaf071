#include "base/logging/config.hpp"

#include <array>
#include <utility>

namespace base::log {
namespace {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

LevelFilter parse_log_level(std::optional<std::string_view> value) noexcept {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> names{{
      {"off", LevelFilter::Off},
      {"error", LevelFilter::Error},
      {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},
      {"debug", LevelFilter::Debug},
      {"trace", LevelFilter::Trace},
  }};
  if (!value) return LevelFilter::Info;
  // The names are ASCII, so a byte sequence that is not UTF-8 can never match one.
  for (const auto& [name, filter] : names) {
    if (equals_ignoring_ascii_case(*value, name)) return filter;
  }
  return LevelFilter::Info;
}

LogConfig log_config_from_environment(std::filesystem::path log_dir, std::string file_stem,
                                      std::string_view level_variable) {
  LogConfig config;
  config.log_dir = std::move(log_dir);
  config.file_stem = std::move(file_stem);
  config.max_level = log_level_from_environment(level_variable);
  return config;
}

}  // namespace base::log
