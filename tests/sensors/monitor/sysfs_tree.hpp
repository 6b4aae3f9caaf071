#pragma once
// Builds a /sys/class/drm-shaped tree in a temporary folder from the EDID fixtures.
#include "sensors/monitor/fake_display_port.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace varn::sensors::testing {

class SysfsTree {
 public:
  SysfsTree() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("varn-drm-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_);
  }
  ~SysfsTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void card(const std::string& name) { std::filesystem::create_directories(root_ / name); }
  // A connector directory with its status and EDID files, as the kernel shows them.
  void connector(const std::string& name, const std::string& status, const Bytes& edid) {
    const auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "status") << status << "\n";
    std::ofstream out(dir / "edid", std::ios::binary);
    out.write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
  }
  void file(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }

 private:
  std::filesystem::path root_;
};

}  // namespace varn::sensors::testing
