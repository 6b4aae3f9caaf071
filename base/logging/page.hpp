#pragma once
// Records to and from the page: the page numbers levels 1 trace, 2 debug, 3 info, 4 warn,
// 5 error, and its console lines are written under the target "webview" or "webview:<location>".
#include "base/logging/log.hpp"
#include "base/runtime/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::log {

int page_level(Level level) noexcept;
std::optional<Level> level_from_page(std::int64_t number) noexcept;

std::string page_log_target(std::optional<std::string_view> location);

struct PageLogRecord {
  Level level;
  std::string target;
  std::string message;
};

// The record for one console line of the page; a level outside 1 to 5 is refused.
Result<PageLogRecord> page_log_record(std::int64_t level, std::string message,
                                      std::optional<std::string_view> location);

// Builds the record and writes it like any other; errors as for `page_log_record`.
Result<Unit> write_page_log_record(std::int64_t level, std::string message, std::optional<std::string_view> location);

}  // namespace base::log
