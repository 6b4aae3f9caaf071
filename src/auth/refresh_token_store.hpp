#pragma once
// The one secret kept across restarts: the refresh token, in the platform's credential store
// (Windows Credential Manager; the Secret Service on Linux). Never in a plain file.
//
//   load_refresh_token()         token, none, or "Failed to load refresh token: {}"
//   save_refresh_token(token)    creates or replaces; "Failed to save refresh token: {}"
//   delete_refresh_token()       nothing stored counts as success; "Failed to delete refresh token: {}"
#include "runtime/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace varn::auth {

inline constexpr const char* kCredentialService = "plovanti-varn";
inline constexpr const char* kCredentialAccount = "refresh-token";

// The store's raw operations; errors are the store's own descriptions.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> load() = 0;
  virtual Result<Unit> save(const std::string& secret) = 0;
  // Nothing stored is success.
  virtual Result<Unit> remove() = 0;
};

// The platform's store for one service and account; an error when the entry cannot be
// described (the texts then read "Keychain entry error: {}").
Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                       const std::string& account);

// The store the operations below use: the platform's entry for the refresh token unless a
// test installed another.
void install_credential_store(std::shared_ptr<CredentialStore> store);

Result<std::optional<std::string>> load_refresh_token();
Result<Unit> save_refresh_token(const std::string& token);
Result<Unit> delete_refresh_token();

}  // namespace varn::auth
