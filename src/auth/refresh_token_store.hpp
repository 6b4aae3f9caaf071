#pragma once
// The one secret kept across restarts: the refresh token, in the platform's credential store
// (Windows Credential Manager; the Secret Service on Linux). Never in a plain file.
//
//   RefreshTokenStore tokens(make_platform_credential_store(kCredentialService, kCredentialAccount));
//   tokens.load()           token, none, or "Failed to load refresh token: {}"
//   tokens.save(token)      creates or replaces; "Failed to save refresh token: {}"
//   tokens.remove()         nothing stored counts as success; "Failed to delete refresh token: {}"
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
// described.
Result<std::shared_ptr<CredentialStore>> make_platform_credential_store(const std::string& service,
                                                                       const std::string& account);

// The refresh token's operations on one entry, with their texts. An entry that could not be
// described fails every operation with "Keychain entry error: {}".
class RefreshTokenStore {
 public:
  explicit RefreshTokenStore(Result<std::shared_ptr<CredentialStore>> entry);
  explicit RefreshTokenStore(std::shared_ptr<CredentialStore> store);

  Result<std::optional<std::string>> load() const;
  Result<Unit> save(const std::string& token) const;
  Result<Unit> remove() const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string entry_error_;
};

}  // namespace varn::auth
