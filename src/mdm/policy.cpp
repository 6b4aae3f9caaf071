#include "mdm/policy.hpp"

#include "json/read.hpp"
#include "text/trim.hpp"

#include <mutex>

#ifdef _WIN32
#include "platform/windows/registry.hpp"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::mdm {
namespace {

constexpr long kMaxPolicyBytes = 64 * 1024;

std::mutex g_mutex;
std::shared_ptr<PolicySource> g_source;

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

std::optional<MdmAuthMode> FilePolicySource::read() {
#ifdef _WIN32
  return std::nullopt;
#else
  // Checked on the opened file, so it cannot be swapped between the check and the read.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string content;
  bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner_ &&
                 (info.st_mode & S_IWOTH) == 0 && info.st_size <= kMaxPolicyBytes;
  if (trusted) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) trusted = false;
      if (n <= 0 || content.size() > kMaxPolicyBytes) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!trusted || content.size() > kMaxPolicyBytes) return std::nullopt;
  static const auto schema =
      json::record<PolicyFile>("PolicyFile", json::field("AuthMode", &PolicyFile::AuthMode));
  auto policy = json::read(content, schema);
  if (!policy || !policy->AuthMode) return std::nullopt;
  return parse_auth_mode(*policy->AuthMode);
#endif
}

std::shared_ptr<PolicySource> make_platform_policy_source() {
#ifdef _WIN32
  return std::make_shared<RegistryPolicySource>(platform::make_registry());
#else
  return std::make_shared<FilePolicySource>();
#endif
}

void install_policy_source(std::shared_ptr<PolicySource> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

std::optional<MdmAuthMode> read_auth_mode_policy() {
  std::shared_ptr<PolicySource> source;
  {
    std::lock_guard lock(g_mutex);
    if (!g_source) g_source = make_platform_policy_source();
    source = g_source;
  }
  return source->read();
}

}  // namespace varn::mdm
