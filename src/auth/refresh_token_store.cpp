#include "auth/refresh_token_store.hpp"

namespace varn::auth {

RefreshTokenStore::RefreshTokenStore(Result<std::shared_ptr<CredentialStore>> entry) {
  if (entry) {
    store_ = std::move(entry).value();
  } else {
    entry_error_ = "Keychain entry error: " + entry.error();
  }
}

RefreshTokenStore::RefreshTokenStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

Result<std::optional<std::string>> RefreshTokenStore::load() const {
  if (!store_) return err(entry_error_);
  auto loaded = store_->load();
  if (!loaded) return err("Failed to load refresh token: " + loaded.error());
  return std::move(loaded).value();
}

Result<Unit> RefreshTokenStore::save(const std::string& token) const {
  if (!store_) return err(entry_error_);
  auto saved = store_->save(token);
  if (!saved) return err("Failed to save refresh token: " + saved.error());
  return Unit{};
}

Result<Unit> RefreshTokenStore::remove() const {
  if (!store_) return err(entry_error_);
  auto removed = store_->remove();
  if (!removed) return err("Failed to delete refresh token: " + removed.error());
  return Unit{};
}

}  // namespace varn::auth
