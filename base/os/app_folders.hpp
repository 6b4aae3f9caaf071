#pragma once
// The per-user folders the application keeps its files in. Windows: the known folders
// LocalAppData and RoamingAppData. Linux: the XDG state and data folders, which play the same
// parts (logs are state that stays on this machine; the data folder holds what Windows roams).
#include "base/runtime/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base::os {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual Result<std::filesystem::path> local_app_data() = 0;
  virtual Result<std::filesystem::path> roaming_app_data() = 0;
};

std::unique_ptr<KnownFolders> make_known_folders();

// The log directory: the local folder, then the identifier, then "logs". Not created here.
Result<std::filesystem::path> app_log_dir(KnownFolders& folders, std::string_view identifier);

// The application data directory: the roaming folder, then the identifier. Not created here.
Result<std::filesystem::path> app_data_dir(KnownFolders& folders, std::string_view identifier);

// A path from UTF-8 text, also on Windows where a narrow path would use the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text);

// XDG base directory lookup: $variable when it holds an absolute path (relative values are
// ignored, as the XDG rules ask), else $HOME followed by home_relative.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
Result<std::filesystem::path> xdg_folder(const EnvLookup& env, const char* variable, std::string_view home_relative);

}  // namespace base::os
