#pragma once
// The sign-in broker helper: a separate program beside ours that turns a Microsoft Entra
// client identifier into an ID token, printed as {"idToken": "..."}.
//
//   locate_broker_helper()            its path, or why not
//   run_broker_helper(client_id)      the token, or the failure text; blocks for up to 60 s
#include "base/runtime/result.hpp"
#include "mdm/process_runner.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varn::mdm {

#ifdef _WIN32
inline constexpr const char* kBrokerHelperFile = "plovanti-broker-helper.exe";
#else
inline constexpr const char* kBrokerHelperFile = "plovanti-broker-helper";
#endif
inline constexpr std::chrono::seconds kBrokerHelperLimit{60};

// The command line Windows hands the program: each argument quoted so that the C runtime's
// parsing gives it back unchanged.
std::string windows_command_line(const std::vector<std::string>& argv);

// The running program's full path (the system's description on failure).
base::Result<std::filesystem::path> current_exe();
base::Result<std::filesystem::path> locate_broker_helper_in(const base::Result<std::filesystem::path>& exe);
base::Result<std::filesystem::path> locate_broker_helper();

// The result texts of a finished run.
base::Result<std::string> interpret_helper_run(const ProcessRun& run, std::chrono::milliseconds limit);

// What a run of the helper uses; tests hand in their runner, limit and place.
struct BrokerHelperDeps {
  ProcessRunner* runner = nullptr;  // null: the platform's
  std::chrono::milliseconds limit = kBrokerHelperLimit;
  // Unset: next to the running program.
  std::function<base::Result<std::filesystem::path>()> locate;
};
base::Result<std::string> run_broker_helper(const std::string& client_id, const BrokerHelperDeps& deps = {});

}  // namespace varn::mdm
