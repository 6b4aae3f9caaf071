#include "auth/refresh_token_store.hpp"

#include "base/logging/log.hpp"
#include "base/text/log_escape.hpp"

namespace varn::auth {

using base::err;
using base::Result;
using base::Unit;

RefreshTokenStore::RefreshTokenStore(Result<std::shared_ptr<CredentialStore>> entry) {
  if (entry) {
    store_ = std::move(entry).value();
  } else {
    entry_error_ = "Keychain entry error: " + entry.error();
  }
}

RefreshTokenStore::RefreshTokenStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

Result<std::optional<std::string>> RefreshTokenStore::load_refresh_token() const {
  if (!store_) return err(entry_error_);
  auto loaded = store_->load();
  if (!loaded) return err("Failed to load refresh token: " + loaded.error());
  return std::move(loaded).value();
}

Result<Unit> RefreshTokenStore::save_refresh_token(const std::string& token) const {
  if (!store_) return err(entry_error_);
  auto saved = store_->save(token);
  if (!saved) return err("Failed to save refresh token: " + saved.error());
  return Unit{};
}

Result<Unit> RefreshTokenStore::delete_refresh_token() const {
  if (!store_) return err(entry_error_);
  auto removed = store_->remove();
  if (!removed) return err("Failed to delete refresh token: " + removed.error());
  return Unit{};
}

Result<Presence> RefreshTokenStore::presence() const {
  if (!store_) return err(entry_error_);
  auto found = store_->presence();
  if (!found) return err("Failed to load refresh token: " + found.error());
  return *found;
}

Result<bool> RefreshTokenStore::unlock() const {
  if (!store_) return err(entry_error_);
  auto unlocked = store_->unlock();
  if (!unlocked) return err("Failed to unlock the credential store: " + unlocked.error());
  return *unlocked;
}

std::shared_ptr<void> RefreshTokenStore::watch_unlock(std::function<void()> changed) const {
  if (!store_) return nullptr;
  return store_->watch_unlock(std::move(changed));
}

void RefreshTokenStore::report_unavailable(const std::string& text) const {
  if (unavailable_.exchange(true)) return;
  base::log::warn(kCredentialLogTarget, "{}; the stored sign-in is kept and tried again later",
                  base::text::escape_for_log(text));
}

void RefreshTokenStore::report_available() const {
  if (unavailable_.exchange(false)) base::log::info(kCredentialLogTarget, "The credential store can be read again");
}

}  // namespace varn::auth
