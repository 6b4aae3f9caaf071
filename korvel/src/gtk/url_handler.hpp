#pragma once
// The URL-scheme handler entry of the GTK backend: a desktop entry under the user's
// applications folder, made the schemes' default handler through GIO.
#include <korvel/result.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace korvel::linux_desktop {

// One argument of an Exec line, quoted and escaped for a desktop entry file.
Result<std::string> desktop_exec_arg(std::string_view arg);
// The desktop entry that opens links of the schemes with the program.
Result<std::string> url_handler_entry(std::string_view name, std::string_view program,
                                      const std::vector<std::string>& schemes);
std::string url_handler_file_name(const std::string& identifier);
// Makes the program the schemes' handler through GIO. Where an installed entry named by the
// identifier lists a scheme, that entry is its handler and no per-user entry is written (an
// earlier one naming a file that is gone, or this program, is removed); otherwise writes the
// per-user entry under the user's applications folder (when it differs) and makes it the default
// where it is not. Answers the per-user entry's path, empty when none is needed.
Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes);

}  // namespace korvel::linux_desktop
