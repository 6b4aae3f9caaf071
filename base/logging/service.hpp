#pragma once
// Setting up the logging facility: the file output, further outputs (the page), the level.
// Until `configure` succeeds, records of level info and above go to the standard error stream.
#include "base/logging/config.hpp"
#include "base/logging/file_system.hpp"
#include "base/logging/log.hpp"
#include "base/logging/log_file.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace base::log {

// Replaces every output with the log file of `config`, kept through `fs` (the program passes
// native_log_file_system()), and sets its level. On error nothing changes; the caller treats
// the error as fatal.
Result<Unit> configure(
    const LogConfig& config, std::shared_ptr<LogFileSystem> fs,
    TimeSource now = [] { return std::chrono::system_clock::now(); });

// Replaces every output with the standard error stream, at `max_level`: where records go when
// the log file cannot be used, so that the log never ends a launch.
void use_standard_error(LevelFilter max_level);

// Another output after those already installed; called for every record that passes the level,
// from the writing thread. A record it writes itself goes to the standard error stream.
using RecordSink = std::function<void(Level level, std::string_view target, std::string_view message)>;
void add_sink(RecordSink sink);

LevelFilter max_level() noexcept;

}  // namespace base::log
