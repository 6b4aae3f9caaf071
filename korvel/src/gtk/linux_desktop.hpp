#pragma once
// The Linux desktop pieces of the GTK backend that need no display: the runtime folder,
// notification markup and this process's own facts. The URL-scheme handler entry is in
// url_handler.hpp.
#include <korvel/result.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace korvel::linux_desktop {

// A folder that is a real directory (not a link), owned by us, and closed to everybody else.
Result<Unit> check_private_dir(const std::string& path);
// The name of our own runtime folder when the session has none: per user and per host, so that
// machines sharing a home folder keep apart; characters a host name may hold but a file name
// should not become "_".
std::string fallback_runtime_name(unsigned uid, std::string_view host);
// $XDG_RUNTIME_DIR when it passes check_private_dir; otherwise fallback_runtime_name in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), created 0700 and checked the same way.
// Never a shared folder such as /tmp, where another user could make the name first.
Result<std::string> runtime_dir();
// A new folder with a random name under `parent`, mode 0700.
Result<std::string> make_private_subdir(const std::string& parent, const std::string& prefix);
// Removes a folder and the files directly in it.
void remove_flat_dir(const std::string& path);

// Text shown as notification markup: &, <, >, ' and " escaped, characters XML cannot carry
// left out (as for a toast).
std::string escape_markup(std::string_view text);

// This process: the program file and its arguments.
std::string program_path();
std::vector<std::string> own_command_line();

// The variable's value, empty when unset.
std::string env_or_empty(const char* name);

}  // namespace korvel::linux_desktop
