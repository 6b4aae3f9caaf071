#pragma once
// The page's calls of the program's own commands.
#include <korvel/app.hpp>
#include <korvel/invoke.hpp>

#include "base/runtime/task_runtime.hpp"

#include <string_view>
#include <vector>

namespace varn {

// Takes the call when its name is one of the program's commands (exact, case-sensitive) and
// answers it, at once or from a task of `runtime`. False: the framework answers "Command {} not
// found".
bool dispatch_command(korvel::Invocation& call, base::TaskRuntime& runtime);

// The framework's command handler: dispatch_command on `runtime`, which outlives the application.
korvel::CommandHandler command_handler(base::TaskRuntime& runtime);

// The names the dispatcher takes, in table order.
std::vector<std::string_view> command_names();

// Creates the application's log folder (with its parents) and opens it in the file manager.
base::Result<base::Unit> open_logs(const korvel::AppHandle& app);

}  // namespace varn
