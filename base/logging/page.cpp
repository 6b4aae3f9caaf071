#include "base/logging/page.hpp"

#include <fmt/format.h>

namespace base::log {

int page_level(Level level) noexcept {
  switch (level) {
    case Level::Trace: return 1;
    case Level::Debug: return 2;
    case Level::Info: return 3;
    case Level::Warn: return 4;
    case Level::Error: return 5;
  }
  return 1;
}

std::optional<Level> level_from_page(std::int64_t number) noexcept {
  switch (number) {
    case 1: return Level::Trace;
    case 2: return Level::Debug;
    case 3: return Level::Info;
    case 4: return Level::Warn;
    case 5: return Level::Error;
    default: return std::nullopt;
  }
}

std::string page_log_target(std::optional<std::string_view> location) {
  if (!location) return "webview";
  std::string target = "webview:";
  target.append(*location);
  return target;
}

Result<PageLogRecord> page_log_record(std::int64_t level, std::string message,
                                      std::optional<std::string_view> location) {
  const auto parsed = level_from_page(level);
  if (!parsed) return err(fmt::format("invalid log level {}: expected 1 (trace) to 5 (error)", level));
  return PageLogRecord{*parsed, page_log_target(location), std::move(message)};
}

Result<Unit> write_page_log_record(std::int64_t level, std::string message, std::optional<std::string_view> location) {
  auto record = page_log_record(level, std::move(message), location);
  if (!record) return err(std::move(record).error());
  write(record->level, record->target, record->message);
  return Unit{};
}

}  // namespace base::log
