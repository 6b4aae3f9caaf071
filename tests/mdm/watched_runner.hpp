#pragma once
// The platform's process runner, telling the test of each run before it starts the child.
#include "mdm/platform/platform.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varn::mdm::testing {

class WatchedRunner final : public ProcessRunner {
 public:
  explicit WatchedRunner(std::function<void(const std::vector<std::string>&)> before) : before_(std::move(before)) {}
  ProcessRun run(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit) override {
    before_(args);
    return real_->run(program, args, limit);
  }

 private:
  std::function<void(const std::vector<std::string>&)> before_;
  std::shared_ptr<ProcessRunner> real_ = make_platform_process_runner();
};

}  // namespace varn::mdm::testing
