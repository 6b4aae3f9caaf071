#pragma once
// The adapters of this build's platform, chosen by the start-up code.
#include "mdm/policy_source.hpp"
#include "mdm/process_runner.hpp"

#include <memory>

namespace varn::mdm {

// The platform's source: the registry on Windows, the policy file elsewhere.
std::shared_ptr<PolicySource> make_platform_policy_source();
std::shared_ptr<ProcessRunner> make_platform_process_runner();

}  // namespace varn::mdm
