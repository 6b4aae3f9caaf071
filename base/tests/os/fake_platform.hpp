#pragma once
// Stand-ins for the device-id and known-folder ports in tests of their callers.
#include "base/os/app_folders.hpp"
#include "base/os/device_id.hpp"

namespace base::os {

class FakeDeviceIdSource final : public DeviceIdSource {
 public:
  explicit FakeDeviceIdSource(Result<std::string> id = std::string("8f3c1a52-6d0e-4b7a-9c21-3e5f7a9b0d14"))
      : id(std::move(id)) {}
  Result<std::string> read_device_id() override {
    ++reads;
    return id;
  }
  Result<std::string> id;
  int reads = 0;
};

class FakeKnownFolders final : public KnownFolders {
 public:
  explicit FakeKnownFolders(std::filesystem::path base = "/base") : local(base / "local"), roaming(base / "roaming") {}
  Result<std::filesystem::path> local_app_data() override { return local; }
  Result<std::filesystem::path> roaming_app_data() override { return roaming; }
  Result<std::filesystem::path> local;
  Result<std::filesystem::path> roaming;
};

}  // namespace base::os
