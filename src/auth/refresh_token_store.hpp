#pragma once
// The one secret kept across restarts: the refresh token, in the platform's credential store
// (Windows Credential Manager; the Secret Service on Linux). Never in a plain file.
//
//   RefreshTokenStore refresh_tokens(make_platform_credential_store(kCredentialService, kCredentialAccount));
//   refresh_tokens.load()           token, none, or "Failed to load refresh token: {}"
//   refresh_tokens.save(token)      creates or replaces; "Failed to save refresh token: {}"
//   refresh_tokens.remove()         nothing stored counts as success; "Failed to delete refresh token: {}"
//   refresh_tokens.presence()       None / Stored / Locked, without asking the user anything
//   refresh_tokens.unlock()         the desktop's unlock prompt (blocks until it is answered)
//   refresh_tokens.watch_unlock(f)  f runs (on a thread of the store's) when the store may have unlocked
//   refresh_tokens.report_unavailable(text)   one warn line per stretch of failures, see below
#include "base/runtime/result.hpp"

#include <atomic>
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

// The platform's store for one service and account; an error when the entry cannot be
// described.
base::Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                              const std::string& account);

// The refresh token's operations on one entry, with their texts. An entry that could not be
// described fails every operation with "Keychain entry error: {}".
class RefreshTokenStore {
 public:
  explicit RefreshTokenStore(base::Result<std::shared_ptr<CredentialStore>> entry);
  explicit RefreshTokenStore(std::shared_ptr<CredentialStore> store);

  base::Result<std::optional<std::string>> load() const;
  base::Result<base::Unit> save(const std::string& token) const;
  base::Result<base::Unit> remove() const;
  base::Result<Presence> presence() const;
  base::Result<bool> unlock() const;
  std::shared_ptr<void> watch_unlock(std::function<void()> changed) const;

  // A store that is locked or gone for a while is no reason to give up a session: its failures
  // are logged once, at warn, until an operation succeeds again (which logs that at info).
  void report_unavailable(const std::string& text) const;
  void report_available() const;
  bool unavailable() const { return unavailable_.load(); }

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string entry_error_;
  mutable std::atomic<bool> unavailable_{false};
};

}  // namespace varn::auth
