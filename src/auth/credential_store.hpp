#pragma once
// The platform's credential store, the port under RefreshTokenStore: one secret per service and
// account (Windows Credential Manager; the Secret Service on Linux).
#include "base/runtime/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varn::auth {

inline constexpr const char* kCredentialService = "plovanti-varn";
inline constexpr const char* kCredentialAccount = "refresh-token";

inline constexpr const char* kCredentialLogTarget = "korvel_app_lib::auth::credentials";

// Locked: a token is stored, but cannot be read until the user unlocks the store (a desktop
// keyring that was not unlocked at login).
enum class Presence { None, Stored, Locked };

// The store's raw operations; errors are the store's own descriptions. None of them shows a
// prompt except unlock().
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // A locked store fails.
  virtual base::Result<std::optional<std::string>> load() = 0;
  virtual base::Result<base::Unit> save(const std::string& secret) = 0;
  // Nothing stored is success.
  virtual base::Result<base::Unit> remove() = 0;
  // Stores that never lock answer from load().
  virtual base::Result<Presence> presence();
  // Whether the store is unlocked once the user has answered; dismissing is not an error.
  virtual base::Result<bool> unlock() { return true; }
  // Until the handle is dropped, `changed` runs whenever the store may have been unlocked.
  virtual std::shared_ptr<void> watch_unlock(std::function<void()> changed);
};

}  // namespace varn::auth
