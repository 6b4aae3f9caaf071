#include "base/os/app_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base::os {
namespace {

std::optional<std::string> environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  // Without $HOME (some service managers start programs so) the passwd entry knows it.
  if (std::string_view(name) == "HOME") {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      return std::string(found->pw_dir);
  }
  return std::nullopt;
}

class XdgKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> local_app_data() override {
    return xdg_folder(environment, "XDG_STATE_HOME", ".local/state");
  }
  Result<std::filesystem::path> roaming_app_data() override {
    return xdg_folder(environment, "XDG_DATA_HOME", ".local/share");
  }
};

}  // namespace

std::unique_ptr<KnownFolders> make_known_folders() { return std::make_unique<XdgKnownFolders>(); }

}  // namespace base::os
