#pragma once
// Managed-device policy: whether an organisation marked this computer for silent activation.
//
//   parse_auth_mode(" Company ")   MdmAuthMode::Company
// Windows: "AuthMode" under HKLM\SOFTWARE\Policies\Plovanti\Varn. Linux: "AuthMode" in a
// root-owned /etc/plovanti/varn/policy.json that nobody else can write.
#include "base/os/registry.hpp"
#include "mdm/policy_source.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn::mdm {

inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Plovanti\\Varn";
inline constexpr std::string_view kPolicyValue = "AuthMode";
inline constexpr const char* kPolicyFile = "/etc/plovanti/varn/policy.json";
inline constexpr std::string_view kPolicyLogTarget = "korvel_app_lib::mdm";

const char* auth_mode_text(MdmAuthMode mode);
std::optional<MdmAuthMode> parse_auth_mode(std::string_view text);
// REG_SZ-style bytes of the value, whatever its registry type.
std::optional<MdmAuthMode> auth_mode_from_registry_bytes(std::span<const std::uint8_t> data);

// The registry value of the local-machine hive.
class RegistryPolicySource final : public PolicySource {
 public:
  explicit RegistryPolicySource(std::shared_ptr<base::os::Registry> registry) : registry_(std::move(registry)) {}
  std::optional<MdmAuthMode> read_auth_mode_policy() override;
  std::string where() const override;

 private:
  std::shared_ptr<base::os::Registry> registry_;
  std::mutex reported_mutex_;
  std::string last_reported_;
};

// Who may change the policy: root and root's group on a real system; tests name themselves.
struct PolicyTrust {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// One entry of a POSIX access ACL, as the kernel keeps it in "system.posix_acl_access".
struct PolicyAclEntry {
  enum Tag : std::uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
  std::uint16_t tag = 0;
  std::uint16_t perm = 0;  // 4 read, 2 write, 1 execute
  std::uint32_t id = 0;    // of a named user or group
};
// The entries of the attribute's bytes, or none when they are not a version-2 ACL.
std::optional<std::vector<PolicyAclEntry>> decode_posix_acl(std::span<const std::uint8_t> bytes);

// One step of the way to the policy file as fstat sees it: the folders from the root down,
// then the file itself.
enum class PolicyNodeType { Folder, RegularFile, Other };
struct PolicyNode {
  PolicyNodeType type = PolicyNodeType::Other;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // permission bits, 07777
  // Named users' and groups' entries of its access ACL; empty when it has none. With an ACL
  // the group bits of `mode` are the ACL's mask, which says nothing about who the users are.
  std::vector<PolicyAclEntry> acl = {};
  // The filesystem's type as statfs names it (f_type); 0 when unknown. On FUSE the owners and
  // modes are whatever its user-space daemon claims, so nothing there is trusted.
  std::uint64_t filesystem = 0;
};
inline constexpr std::uint64_t kFuseSuperMagic = 0x65735546;

// Anyone who could change the file, or rename or replace it in one of its folders, could turn
// silent activation on. A step is trusted when it is of the expected type, owned by the trusted
// user, writable by nobody else, and writable by its group only when that is the trusted group;
// an ACL may let write only the trusted user and group; and it is not on a filesystem whose
// owners a user-space daemon decides (FUSE).
//
// Why the node is not trusted ("writable by group 1000"), or none when it is.
std::optional<std::string> policy_node_refusal(const PolicyNode& node, PolicyNodeType expected, PolicyTrust trust);
bool policy_node_trusted(const PolicyNode& node, PolicyNodeType expected, PolicyTrust trust);

}  // namespace varn::mdm
