#pragma once
// The policy file, read only on Linux.
#include "mdm/policy.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace varn::mdm {

// A JSON object with the text member "AuthMode", read only when every folder from `walk_from`
// down and the file itself are trusted (walk_from is "/" except in tests). A symbolic link on
// the way is followed when it is owned by the trusted user (its folder was trusted already), and
// its target's way is walked under the same rule. A FIFO or device, a file past the size cap, a
// step refused, content that is no such object or names no known mode: all count as absent. A
// policy that is there but refused or unreadable is logged at warn, once for each distinct
// reason; a missing file is no policy and says nothing.
class FilePolicySource final : public PolicySource {
 public:
  static constexpr std::uint64_t kMaxBytes = 64 * 1024;

  explicit FilePolicySource(std::filesystem::path path = kPolicyFile, PolicyTrust trust = {},
                            std::filesystem::path walk_from = "/")
      : path_(std::move(path)), trust_(trust), walk_from_(std::move(walk_from)) {}
  std::optional<MdmAuthMode> read_auth_mode_policy() override;
  std::string where() const override { return path_.string(); }

  // What one walk found: the content, nothing at all, or the step refused and why.
  struct Walked {
    std::optional<std::string> content;
    std::optional<std::string> refusal;  // "<path>: <why>"
  };

 private:
  Walked read_trusted_content() const;
  void report_refusal(const std::string& refusal);

  std::filesystem::path path_;
  PolicyTrust trust_;
  std::filesystem::path walk_from_;
  std::mutex reported_mutex_;
  std::string last_reported_;
};

}  // namespace varn::mdm
