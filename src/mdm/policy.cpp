#include "mdm/policy.hpp"

#include "json/read.hpp"
#include "text/trim.hpp"

#include <vector>

namespace varn::mdm {
namespace {

struct PolicyFile {
  std::optional<std::string> AuthMode;
};

}  // namespace

const char* auth_mode_text(MdmAuthMode mode) { return mode == MdmAuthMode::User ? "user" : "company"; }

std::optional<MdmAuthMode> parse_auth_mode(std::string_view text) {
  std::string folded(text::trim(text));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "user") return MdmAuthMode::User;
  if (folded == "company") return MdmAuthMode::Company;
  return std::nullopt;
}

std::optional<MdmAuthMode> auth_mode_from_registry_bytes(std::span<const std::uint8_t> data) {
  return parse_auth_mode(platform::registry_text(data));
}

std::optional<MdmAuthMode> RegistryPolicySource::read() {
  auto value = registry_->read_value(platform::RegistryHive::LocalMachine, kPolicyKey, kPolicyValue);
  if (!value) return std::nullopt;
  return auth_mode_from_registry_bytes(value->data);
}

bool policy_node_trusted(const PolicyNode& node, PolicyNodeType expected, PolicyTrust trust) {
  constexpr std::uint32_t kGroupWrite = 0020;
  constexpr std::uint32_t kOtherWrite = 0002;
  if (node.type != expected || node.uid != trust.uid) return false;
  if ((node.mode & kOtherWrite) != 0) return false;
  return (node.mode & kGroupWrite) == 0 || node.gid == trust.gid;
}

std::optional<MdmAuthMode> FilePolicySource::read() {
  auto content = read_trusted_content();
  if (!content) return std::nullopt;
  static const auto schema =
      json::record<PolicyFile>("PolicyFile", json::field("AuthMode", &PolicyFile::AuthMode));
  auto policy = json::read(*content, schema);
  if (!policy || !policy->AuthMode) return std::nullopt;
  return parse_auth_mode(*policy->AuthMode);
}

}  // namespace varn::mdm
