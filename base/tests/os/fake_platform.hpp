#pragma once
// Stand-in for the known-folder port in tests of its callers.
#include "base/os/app_folders.hpp"

namespace base::os {

class FakeKnownFolders final : public KnownFolders {
 public:
  explicit FakeKnownFolders(std::filesystem::path base = "/base") : local(base / "local"), roaming(base / "roaming") {}
  Result<std::filesystem::path> local_app_data() override { return local; }
  Result<std::filesystem::path> roaming_app_data() override { return roaming; }
  Result<std::filesystem::path> local;
  Result<std::filesystem::path> roaming;
};

}  // namespace base::os
