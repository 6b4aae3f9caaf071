#pragma once
// Runs a child process to its end or its time limit, both output streams drained as it runs.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace varn::mdm {

// How one run of a child process ended.
struct ProcessRun {
  enum class End { Exited, TimedOut, LaunchFailed, WaitFailed };
  End end = End::Exited;
  int exit_code = 0;
  std::string out;    // standard output, as read
  std::string err;    // standard error, as read
  std::string error;  // LaunchFailed / WaitFailed: the system's description
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts program with args (argv[1..]) with both output streams piped and drained while it
  // runs; stops it at the limit. Reads after its end are bounded by the same limit.
  virtual ProcessRun run(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) = 0;
};

// Each output stream keeps at most this much; the rest is read and dropped.
inline constexpr std::size_t kMaxHelperOutput = 16 * 1024 * 1024;

}  // namespace varn::mdm
