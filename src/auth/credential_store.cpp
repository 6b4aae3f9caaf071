/*
 * Gives stores that never lock their defaults: presence follows from load(), and watching for an
 * unlock returns an empty handle.
 */
#include "auth/credential_store.hpp"

namespace varn::auth {

base::Result<Presence> CredentialStore::presence() {
  auto loaded = load();
  if (!loaded) return base::err(loaded.error());
  return loaded->has_value() ? Presence::Stored : Presence::None;
}

std::shared_ptr<void> CredentialStore::watch_unlock(std::function<void()>) { return nullptr; }

}  // namespace varn::auth
