#include "base/os/app_folders.hpp"

#include "base/os/platform/os_error_windows.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace base::os {
namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, const char* name) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  // The buffer is the caller's to free even when the call fails.
  std::filesystem::path folder = SUCCEEDED(result) && path != nullptr ? std::filesystem::path(path)
                                                                      : std::filesystem::path();
  CoTaskMemFree(path);
  if (FAILED(result)) return err(std::string("the known folder ") + name + " is unavailable: " + hresult_text(result));
  return folder;
}

class WindowsKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> local_app_data() override {
    return known_folder(FOLDERID_LocalAppData, "LocalAppData");
  }
  Result<std::filesystem::path> roaming_app_data() override {
    return known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
  }
};

}  // namespace

std::unique_ptr<KnownFolders> make_known_folders() { return std::make_unique<WindowsKnownFolders>(); }

}  // namespace base::os
