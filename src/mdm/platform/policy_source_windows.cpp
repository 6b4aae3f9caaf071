// Windows: the policy is the registry's value; there is no policy file.
#include "mdm/platform/platform.hpp"
#include "mdm/policy.hpp"

#include "base/os/platform/registry_windows.hpp"

namespace varn::mdm {

std::shared_ptr<PolicySource> make_platform_policy_source() {
  return std::make_shared<RegistryPolicySource>(base::os::make_registry());
}

}  // namespace varn::mdm
