#pragma once
// A policy source that answers a mode the test sets, counting the reads.
#include "mdm/policy_source.hpp"

#include <atomic>
#include <optional>

namespace varn::mdm::testing {

class FakePolicySource final : public PolicySource {
 public:
  std::optional<MdmAuthMode> read_auth_mode_policy() override {
    ++reads;
    return mode;
  }
  std::optional<MdmAuthMode> mode = MdmAuthMode::Company;
  std::atomic<int> reads{0};
};

}  // namespace varn::mdm::testing
