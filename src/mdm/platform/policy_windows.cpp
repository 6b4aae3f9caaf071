// Windows: the policy is the registry's value; there is no policy file.
#include "mdm/policy.hpp"

#include "base/os/platform/registry_windows.hpp"

namespace varn::mdm {

FilePolicySource::Walked FilePolicySource::read_trusted_content() const { return {}; }

std::shared_ptr<PolicySource> make_platform_policy_source() {
  return std::make_shared<RegistryPolicySource>(base::os::make_registry());
}

}  // namespace varn::mdm
