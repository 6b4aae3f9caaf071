#pragma once
// Where the managed-device policy comes from: the registry on Windows, a root-owned file on Linux.
//
//   source->read_auth_mode_policy()   the mode, or none; read afresh each time, never fails
#include <optional>
#include <string>

namespace varn::mdm {

enum class MdmAuthMode { User, Company };

class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual std::optional<MdmAuthMode> read_auth_mode_policy() = 0;
  // Where the policy is looked for, as an administrator would name it.
  virtual std::string where() const { return {}; }
};

}  // namespace varn::mdm
