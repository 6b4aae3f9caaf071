#pragma once
// The one secret kept across restarts: the refresh token, in the platform's credential store
// (Windows Credential Manager; the Secret Service on Linux). Never in a plain file.
//
//   RefreshTokenStore refresh_tokens(make_platform_credential_store(kCredentialService, kCredentialAccount));
//   refresh_tokens.load_refresh_token()        token, none, or "Failed to load refresh token: {}"
//   refresh_tokens.save_refresh_token(token)   creates or replaces; "Failed to save refresh token: {}"
//   refresh_tokens.delete_refresh_token()      nothing stored is success; "Failed to delete refresh token: {}"
//   refresh_tokens.presence()                  None / Stored / Locked, without asking the user anything
//   refresh_tokens.unlock()                    the desktop's unlock prompt (blocks until it is answered)
//   refresh_tokens.watch_unlock(f)             f runs (on a thread of the store's) when the store may have unlocked
//   refresh_tokens.report_unavailable(text)    one warn line per stretch of failures, see below
#include "auth/credential_store.hpp"
#include "base/runtime/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varn::auth {

// The refresh token's operations on one entry, with their texts. An entry that could not be
// described fails every operation with "Keychain entry error: {}".
class RefreshTokenStore {
 public:
  explicit RefreshTokenStore(base::Result<std::shared_ptr<CredentialStore>> entry);
  explicit RefreshTokenStore(std::shared_ptr<CredentialStore> store);

  base::Result<std::optional<std::string>> load_refresh_token() const;
  base::Result<base::Unit> save_refresh_token(const std::string& token) const;
  base::Result<base::Unit> delete_refresh_token() const;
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
