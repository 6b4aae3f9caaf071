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
// Writes the entry under the user's applications folder (when it differs) and makes it the
// schemes' default handler through GIO, in this process, where it is not that already.
Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes);

}  // namespace korvel::linux_desktop
