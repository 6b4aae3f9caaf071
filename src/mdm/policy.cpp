/*
 * Turns policy text into a mode, reads that text from the local-machine registry, and decides
 * whether one node on the way to the Linux policy file is trusted. parse_auth_mode is the single
 * parser used by the registry source and by the file source. decode_posix_acl unpacks raw ACL
 * attribute bytes into entries, which policy_node_refusal checks along with type, filesystem,
 * owner and mode bits. policy_node_trusted is the yes/no form of that check.
 */
#include "mdm/policy.hpp"

#include "base/logging/log.hpp"
#include "base/text/log_escape.hpp"
#include "base/text/trim.hpp"

#include <vector>

namespace varn::mdm {
namespace {}  // namespace

const char* auth_mode_text(MdmAuthMode mode) { return mode == MdmAuthMode::User ? "user" : "company"; }

std::optional<MdmAuthMode> parse_auth_mode(std::string_view text) {
  // Surrounding space is trimmed and only ASCII letters are lowered, so " Company " becomes
  // "company" and gives Company.
  std::string folded(base::text::trim(text));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "user") return MdmAuthMode::User;
  if (folded == "company") return MdmAuthMode::Company;
  return std::nullopt;
}

std::optional<MdmAuthMode> auth_mode_from_registry_bytes(std::span<const std::uint8_t> data) {
  return parse_auth_mode(base::os::registry_text(data));
}

std::optional<MdmAuthMode> RegistryPolicySource::read_auth_mode_policy() {
  // A missing or unreadable value means no policy and logs nothing.
  auto value = registry_->read_value(base::os::RegistryHive::LocalMachine, kPolicyKey, kPolicyValue);
  if (!value) return std::nullopt;
  const std::string text = base::os::registry_text(value->data);
  auto mode = parse_auth_mode(text);
  if (!mode) {
    std::lock_guard lock(reported_mutex_);
    // last_reported_ changes only on an unknown value. A value "x", then a valid read, then "x"
    // again therefore logs just once.
    if (text != last_reported_) {  // read afresh at every call: say it once
      last_reported_ = text;
      base::log::warn(kPolicyLogTarget, "Ignoring the managed-device policy {}: unknown mode \"{}\" (user or company)",
                      where(), base::text::escape_for_log(text));
    }
  }
  return mode;
}

std::string RegistryPolicySource::where() const {
  return "HKLM\\" + std::string(kPolicyKey) + "\\" + std::string(kPolicyValue);
}

std::optional<std::vector<PolicyAclEntry>> decode_posix_acl(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t kVersion = 2;
  constexpr std::size_t kHeader = 4, kEntry = 8;
  // Fields are read little-endian whatever the host order. le32 reads its bytes only after the
  // size test, which short-circuits first.
  auto le16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  auto le32 = [&](std::size_t at) { return static_cast<std::uint32_t>(le16(at) | std::uint32_t{le16(at + 2)} << 16); };
  // A 4-byte version header, then 8-byte entries. For example, 28 bytes hold 3 entries, while 30
  // bytes or a version other than 2 give none.
  if (bytes.size() < kHeader || (bytes.size() - kHeader) % kEntry != 0 || le32(0) != kVersion) return std::nullopt;
  std::vector<PolicyAclEntry> entries;
  for (std::size_t at = kHeader; at < bytes.size(); at += kEntry)
    entries.push_back({le16(at), le16(at + 2), le32(at + 4)});
  return entries;
}

std::optional<std::string> policy_node_refusal(const PolicyNode& node, PolicyNodeType expected, PolicyTrust trust) {
  constexpr std::uint32_t kGroupWrite = 0020;
  constexpr std::uint32_t kOtherWrite = 0002;
  constexpr std::uint16_t kWrite = 2;
  if (node.type != expected) return expected == PolicyNodeType::Folder ? "not a folder" : "not a regular file";
  if (node.filesystem == kFuseSuperMagic) return "on a FUSE filesystem, whose owners its daemon decides";
  if (node.uid != trust.uid) return "owned by user " + std::to_string(node.uid);
  if ((node.mode & kOtherWrite) != 0) return "writable by everyone";
  if ((node.mode & kGroupWrite) != 0 && node.gid != trust.gid) return "writable by group " + std::to_string(node.gid);
  // A named entry writes only through the mask, which only the owner (trusted) can widen.
  std::uint16_t mask = 07;
  for (const auto& e : node.acl)
    if (e.tag == PolicyAclEntry::Mask) mask = e.perm;
  for (const auto& e : node.acl) {
    if ((e.perm & mask & kWrite) == 0) continue;
    // Only named user and group entries are checked here; owner, owning-group and other entries
    // are left to the mode checks above.
    if (e.tag == PolicyAclEntry::User && e.id != trust.uid)
      return "its ACL lets user " + std::to_string(e.id) + " write";
    if (e.tag == PolicyAclEntry::Group && e.id != trust.gid)
      return "its ACL lets group " + std::to_string(e.id) + " write";
  }
  return std::nullopt;
}

bool policy_node_trusted(const PolicyNode& node, PolicyNodeType expected, PolicyTrust trust) {
  return !policy_node_refusal(node, expected, trust);
}

}  // namespace varn::mdm
