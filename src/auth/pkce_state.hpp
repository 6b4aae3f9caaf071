#pragma once
// The one pending browser sign-in: the PKCE verifier of the last "start_oauth", until its
// callback link arrives. Kept minimal here; the sign-in module gives it its operations.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace varn::auth {

class PkceState {
 public:
  // Replaces an earlier pending sign-in.
  void set_pending(std::string verifier) {
    std::lock_guard lock(mutex_);
    verifier_ = std::move(verifier);
  }
  std::optional<std::string> take_pending() {
    std::lock_guard lock(mutex_);
    return std::exchange(verifier_, std::nullopt);
  }
  bool has_pending() const {
    std::lock_guard lock(mutex_);
    return verifier_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> verifier_;
};

}  // namespace varn::auth
