#include "mdm/policy.hpp"

#include "json/read.hpp"
#include "text/trim.hpp"

#include "os/user_file.hpp"

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
std::optional<std::string> FilePolicySource::read_trusted_content() const { return std::nullopt; }
#else
namespace {

PolicyNode node_of(const struct stat& st) {
  PolicyNode node;
  node.type = S_ISDIR(st.st_mode)   ? PolicyNodeType::Folder
              : S_ISREG(st.st_mode) ? PolicyNodeType::RegularFile
                                    : PolicyNodeType::Other;
  node.uid = st.st_uid;
  node.gid = st.st_gid;
  node.mode = st.st_mode & 07777;
  return node;
}

bool trusted(int fd, PolicyNodeType expected, PolicyTrust trust) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && policy_node_trusted(node_of(st), expected, trust);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> FilePolicySource::read_trusted_content() const {
  // Each folder is opened relative to the one above it, without following links, and checked
  // on its open descriptor: nothing can be swapped in between a check and the next step.
  const auto relative = path_.lexically_normal().lexically_relative(walk_from_.lexically_normal());
  if (relative.empty() || !relative.has_filename()) return std::nullopt;
  std::vector<std::string> steps;
  for (const auto& part : relative) {
    if (part == "." || part == ".." || part.empty()) return std::nullopt;
    steps.push_back(part.string());
  }
  Fd folder{::open(walk_from_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder.fd < 0 || !trusted(folder.fd, PolicyNodeType::Folder, trust_)) return std::nullopt;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    Fd next{::openat(folder.fd, steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0 || !trusted(next.fd, PolicyNodeType::Folder, trust_)) return std::nullopt;
    std::swap(folder.fd, next.fd);
  }
  auto file = platform::UserFile::open_at(folder.fd, steps.back().c_str(), platform::UserFile::Access::Read);
  if (!file || !trusted(static_cast<int>(file->native_handle()), PolicyNodeType::RegularFile, trust_)) {
    return std::nullopt;
  }
  auto size = file->size();
  if (!size || *size > kMaxBytes) return std::nullopt;
  auto content = file->read_all(kMaxBytes);
  if (!content) return std::nullopt;
  return std::move(content).value();
}
#endif

}  // namespace varn::mdm
