#include "win32/url_scheme.hpp"

namespace korvel::win32 {

namespace {
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::string without_verbatim_prefix(std::string_view path) {
  constexpr std::string_view prefix = R"(\\?\)";
  if (path.starts_with(prefix)) {
    auto rest = path.substr(prefix.size());
    if (rest.size() >= 3 && ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') return std::string(rest);
  }
  return std::string(path);
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !ascii_letter(scheme[0])) return false;
  for (char c : scheme)
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

Result<std::vector<RegistryEntry>> url_scheme_entries(std::string_view scheme, std::string_view identifier,
                                                      std::string_view program_path) {
  if (!valid_scheme(scheme)) return err("not a valid URL scheme: " + std::string(scheme));
  const std::string program = without_verbatim_prefix(program_path);
  // A quote would end the program's quoted path early and change what the command runs.
  if (program.empty() || program.find('"') != std::string::npos)
    return err("the program path cannot be written into the open command: " + program);
  const std::string key = "Software\\Classes\\" + std::string(scheme);
  return std::vector<RegistryEntry>{
      {key, "", "URL:" + std::string(identifier) + " protocol"},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", program + ",0"},
      {key + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\""},
  };
}

}  // namespace korvel::win32
