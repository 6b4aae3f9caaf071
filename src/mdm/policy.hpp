#pragma once
// Managed-device policy: whether an organisation marked this computer for silent activation.
//
//   read_auth_mode_policy()        the mode, or none; read afresh each time, never fails
//   parse_auth_mode(" Company ")   MdmAuthMode::Company
// Windows: "AuthMode" under HKLM\SOFTWARE\Policies\Plovanti\Varn. Linux: "AuthMode" in a
// root-owned /etc/plovanti/varn/policy.json that nobody else can write.
#include "platform/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varn::mdm {

enum class MdmAuthMode { User, Company };

inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Plovanti\\Varn";
inline constexpr std::string_view kPolicyValue = "AuthMode";
inline constexpr const char* kPolicyFile = "/etc/plovanti/varn/policy.json";

const char* auth_mode_text(MdmAuthMode mode);
std::optional<MdmAuthMode> parse_auth_mode(std::string_view text);
// REG_SZ-style bytes of the value, whatever its registry type.
std::optional<MdmAuthMode> auth_mode_from_registry_bytes(std::span<const std::uint8_t> data);

class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual std::optional<MdmAuthMode> read() = 0;
};

// The registry value of the local-machine hive.
class RegistryPolicySource final : public PolicySource {
 public:
  explicit RegistryPolicySource(std::shared_ptr<platform::Registry> registry) : registry_(std::move(registry)) {}
  std::optional<MdmAuthMode> read() override;

 private:
  std::shared_ptr<platform::Registry> registry_;
};

// A JSON object with the text member "AuthMode". Anyone who can write the file could turn
// silent activation on, so a file not owned by `owner` or writable by others counts as absent.
class FilePolicySource final : public PolicySource {
 public:
  explicit FilePolicySource(std::filesystem::path path = kPolicyFile, unsigned owner = 0)
      : path_(std::move(path)), owner_(owner) {}
  std::optional<MdmAuthMode> read() override;

 private:
  std::filesystem::path path_;
  unsigned owner_;
};

// The platform's source unless a test installed another.
std::shared_ptr<PolicySource> make_platform_policy_source();
void install_policy_source(std::shared_ptr<PolicySource> source);
std::optional<MdmAuthMode> read_auth_mode_policy();

}  // namespace varn::mdm
