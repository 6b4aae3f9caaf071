// Linux: the policy is a file that only root can change. The way to it is walked one step at a
// time on open descriptors, each step checked before the next is opened from it, so nothing can
// be swapped in between a check and its use; a link is followed only when it is root's own.
#include "mdm/platform/policy_source_linux.hpp"

#include "base/json/read.hpp"
#include "base/logging/log.hpp"
#include "base/os/platform/os_error_linux.hpp"
#include "base/os/platform/unique_fd_linux.hpp"
#include "base/os/user_file.hpp"
#include "base/text/log_escape.hpp"
#include "mdm/platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace varn::mdm {
namespace {

struct PolicyFile {
  std::optional<std::string> AuthMode;
};

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The access ACL's bytes; empty when the node has none. Descriptors opened with O_PATH take no
// xattr calls, so those are asked through their /proc name.
base::Result<std::vector<std::uint8_t>> access_acl(int fd) {
  std::vector<std::uint8_t> bytes(1024);
  ssize_t n = ::fgetxattr(fd, kAccessAcl, bytes.data(), bytes.size());
  if (n < 0 && errno == EBADF) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    n = ::getxattr(proc.c_str(), kAccessAcl, bytes.data(), bytes.size());
  }
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<std::uint8_t>{};
    return base::err("its ACL cannot be read: " + base::os::errno_message(errno));
  }
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

// Why the open node is not trusted, or none when it is.
std::optional<std::string> refusal_of(int fd, const struct stat& st, PolicyNodeType expected, PolicyTrust trust) {
  PolicyNode node;
  node.type = S_ISDIR(st.st_mode)   ? PolicyNodeType::Folder
              : S_ISREG(st.st_mode) ? PolicyNodeType::RegularFile
                                    : PolicyNodeType::Other;
  node.uid = st.st_uid;
  node.gid = st.st_gid;
  node.mode = st.st_mode & 07777;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return "its filesystem cannot be read: " + base::os::errno_message(errno);
  node.filesystem = static_cast<std::uint64_t>(fs.f_type);
  if (node.type == expected) {
    auto acl = access_acl(fd);
    if (!acl) return acl.error();
    if (!acl->empty()) {
      auto entries = decode_posix_acl(*acl);
      if (!entries) return "its ACL cannot be decoded";
      node.acl = std::move(*entries);
    }
  }
  return policy_node_refusal(node, expected, trust);
}

std::vector<std::string> steps_of(const std::filesystem::path& relative) {
  std::vector<std::string> steps;
  for (const auto& part : relative)
    if (!part.empty() && part != ".") steps.push_back(part.string());
  return steps;
}

}  // namespace

FilePolicySource::Walked FilePolicySource::read_trusted_content() const {
  const auto root = walk_from_.lexically_normal();
  const auto relative = path_.lexically_normal().lexically_relative(root);
  if (relative.empty() || !relative.has_filename()) return {};
  for (const auto& part : relative)
    if (part == "..") return {};
  auto refused = [](const std::filesystem::path& at, std::string why) {
    return Walked{std::nullopt, at.string() + ": " + why};
  };

  // The trusted folders from the root down to where the walk stands, with their paths.
  std::vector<std::pair<base::os::UniqueFd, std::filesystem::path>> folders;
  auto open_root = [&]() -> std::optional<Walked> {
    folders.clear();
    base::os::UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid())
      return errno == ENOENT ? Walked{} : refused(root, "cannot be opened: " + base::os::errno_message(errno));
    if (::fstat(fd.get(), &st) != 0) return refused(root, base::os::errno_message(errno));
    if (auto why = refusal_of(fd.get(), st, PolicyNodeType::Folder, trust_)) return refused(root, *why);
    folders.emplace_back(std::move(fd), root);
    return std::nullopt;
  };
  if (auto failed = open_root()) return *failed;

  std::deque<std::string> pending;
  for (auto& s : steps_of(relative)) pending.push_back(std::move(s));
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == "..") {  // only a link's target brings these; the folder above was trusted
      if (folders.size() == 1) return refused(folders.back().second, "a link leads above " + root.string());
      folders.pop_back();
      continue;
    }
    const int at = folders.back().first.get();
    const auto here = folders.back().second / name;
    base::os::UniqueFd fd(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
      return errno == ENOENT ? Walked{} : refused(here, "cannot be opened: " + base::os::errno_message(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(here, base::os::errno_message(errno));

    if (S_ISLNK(st.st_mode)) {
      // Its folder is trusted; the link itself must be the trusted user's (its mode means nothing).
      if (st.st_uid != trust_.uid) return refused(here, "a symbolic link owned by user " + std::to_string(st.st_uid));
      if (++links > kMaxLinks) return refused(here, "too many symbolic links");
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());  // this very link
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return refused(here, "its target cannot be read");
      const std::filesystem::path to(std::string(target.data(), static_cast<std::size_t>(n)));
      std::vector<std::string> more;
      if (to.is_absolute()) {
        const auto inside = to.lexically_normal().lexically_relative(root);
        if (inside.empty() || *inside.begin() == "..") return refused(here, "a link outside " + root.string());
        if (auto failed = open_root()) return *failed;
        more = steps_of(inside);
      } else {
        more = steps_of(to);
      }
      pending.insert(pending.begin(), more.begin(), more.end());
      continue;
    }

    if (!pending.empty()) {
      if (auto why = refusal_of(fd.get(), st, PolicyNodeType::Folder, trust_)) return refused(here, *why);
      folders.emplace_back(std::move(fd), here);
      continue;
    }

    // The file itself: opened for reading (never blocking on a FIFO) and checked on that
    // descriptor, which must still be the node the walk found.
    if (!S_ISREG(st.st_mode)) return refused(here, "not a regular file");
    auto file = base::os::UserFile::open_at(at, name.c_str(), base::os::UserFile::Access::Read);
    if (!file) return refused(here, "cannot be opened: " + file.error());
    const int file_fd = static_cast<int>(file->native_handle());
    struct stat opened {};
    if (::fstat(file_fd, &opened) != 0) return refused(here, base::os::errno_message(errno));
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return refused(here, "replaced while it was opened");
    if (auto why = refusal_of(file_fd, opened, PolicyNodeType::RegularFile, trust_)) return refused(here, *why);
    auto size = file->size();
    if (!size) return refused(here, size.error());
    if (*size > kMaxBytes) return refused(here, "larger than " + std::to_string(kMaxBytes) + " bytes");
    auto content = file->read_all(kMaxBytes);
    if (!content) return refused(here, content.error());
    return Walked{std::move(content).value(), std::nullopt};
  }
  return {};  // a link's target ended at a folder name with nothing after it
}

void FilePolicySource::report_refusal(const std::string& refusal) {
  {
    std::lock_guard lock(reported_mutex_);
    if (refusal == last_reported_) return;  // read afresh at every call: say it once
    last_reported_ = refusal;
  }
  base::log::warn(kPolicyLogTarget, "Ignoring the managed-device policy {}: {}", path_.string(), refusal);
}

std::optional<MdmAuthMode> FilePolicySource::read_auth_mode_policy() {
  auto walked = read_trusted_content();
  if (walked.refusal) report_refusal(*walked.refusal);
  auto& content = walked.content;
  if (!content) return std::nullopt;
  static const auto schema = base::json::record<PolicyFile>("PolicyFile",
                                                            base::json::field("AuthMode", &PolicyFile::AuthMode));
  auto policy = base::json::read(*content, schema);
  if (!policy) {
    report_refusal("not a JSON object with the text \"AuthMode\": " + policy.error());
    return std::nullopt;
  }
  if (!policy->AuthMode) {
    report_refusal("it names no \"AuthMode\"");
    return std::nullopt;
  }
  auto mode = parse_auth_mode(*policy->AuthMode);
  if (!mode) report_refusal("unknown mode \"" + base::text::escape_for_log(*policy->AuthMode) + "\" (user or company)");
  return mode;
}

std::shared_ptr<PolicySource> make_platform_policy_source() { return std::make_shared<FilePolicySource>(); }

}  // namespace varn::mdm
