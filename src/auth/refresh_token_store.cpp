#include "auth/refresh_token_store.hpp"

#include <mutex>

namespace varn::auth {
namespace {

std::mutex g_mutex;
std::shared_ptr<CredentialStore> g_installed;

Result<std::shared_ptr<CredentialStore>> current_store() {
  {
    std::lock_guard lock(g_mutex);
    if (g_installed) return g_installed;
  }
  auto made = make_platform_credential_store(kCredentialService, kCredentialAccount);
  if (!made) return err("Keychain entry error: " + made.error());
  return std::move(made).value();
}

}  // namespace

void install_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(store);
}

Result<std::optional<std::string>> load_refresh_token() {
  auto store = current_store();
  if (!store) return err(store.error());
  auto loaded = (*store)->load();
  if (!loaded) return err("Failed to load refresh token: " + loaded.error());
  return std::move(loaded).value();
}

Result<Unit> save_refresh_token(const std::string& token) {
  auto store = current_store();
  if (!store) return err(store.error());
  auto saved = (*store)->save(token);
  if (!saved) return err("Failed to save refresh token: " + saved.error());
  return Unit{};
}

Result<Unit> delete_refresh_token() {
  auto store = current_store();
  if (!store) return err(store.error());
  auto removed = (*store)->remove();
  if (!removed) return err("Failed to delete refresh token: " + removed.error());
  return Unit{};
}

}  // namespace varn::auth
