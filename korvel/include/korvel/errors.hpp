#pragma once
// The framework's own answer texts for calls that never reach a command body.
#include <string>
#include <string_view>

namespace korvel {

// "Command {} not found": an unknown own command (whole name) or a granted built-in
// command that its service does not take (the part after "|").
std::string command_not_found(std::string_view name);
// A built-in call that the permission table refuses (the full name as called).
std::string command_not_allowed(std::string_view name);
// A shared state object that a command needs was never registered.
std::string state_not_managed(std::string_view command, std::string_view argument);
// A JSON argument that is missing or of the wrong type.
std::string invalid_argument(std::string_view command, std::string_view argument, std::string_view detail);

}  // namespace korvel
