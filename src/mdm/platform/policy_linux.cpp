// Linux: the policy is a file that only root can change, read without following links or
// blocking on what is not a regular file.
#include "mdm/policy.hpp"

#include "os/user_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace varn::mdm {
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

std::shared_ptr<PolicySource> make_platform_policy_source() { return std::make_shared<FilePolicySource>(); }

}  // namespace varn::mdm
