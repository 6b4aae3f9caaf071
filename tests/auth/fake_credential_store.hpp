#pragma once
#include "auth/refresh_token_store.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace varn::auth::testing {

// An in-memory credential store whose operations can be made to fail.
class FakeCredentialStore final : public CredentialStore {
 public:
  base::Result<std::optional<std::string>> load() override {
    std::lock_guard lock(mutex);
    ++loads;
    if (fail_load) return base::err("store locked");
    if (locked && secret) return base::err("the keyring is locked");
    return secret;
  }
  base::Result<Presence> presence() override {
    std::lock_guard lock(mutex);
    if (fail_load) return base::err("store locked");
    if (!secret) return Presence::None;
    return locked ? Presence::Locked : Presence::Stored;
  }
  base::Result<bool> unlock() override {
    std::lock_guard lock(mutex);
    ++unlock_prompts;
    return !locked;  // the fake's prompt is always dismissed
  }
  std::shared_ptr<void> watch_unlock(std::function<void()> changed) override {
    std::lock_guard lock(mutex);
    on_unlock = std::move(changed);
    return std::make_shared<int>(0);
  }
  // As the desktop does when the user unlocks the keyring.
  void unlock_now() {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      locked = false;
      tell = on_unlock;
    }
    if (tell) tell();
  }
  base::Result<base::Unit> save(const std::string& value) override {
    std::lock_guard lock(mutex);
    if (fail_save) return base::err("store locked");
    // As the Secret Service does: a locked collection takes no new item.
    if (locked) return base::err("Cannot create an item in a locked collection");
    secret = value;
    return base::Unit{};
  }
  base::Result<base::Unit> remove() override {
    std::lock_guard lock(mutex);
    ++removes;
    if (fail_remove) return base::err("store locked");
    secret.reset();
    return base::Unit{};
  }

  std::mutex mutex;
  std::optional<std::string> secret;
  // Set by tests while tasks call the store on other threads.
  std::atomic<bool> fail_load{false}, fail_save{false}, fail_remove{false};
  std::atomic<bool> locked{false};  // a stored secret is there but unreadable, and none is saved
  int unlock_prompts = 0;
  std::function<void()> on_unlock;
  int loads = 0, removes = 0;
};

// A fresh fake and the refresh-token operations on it, for one test's deps.
struct FakeTokenStore {
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<const RefreshTokenStore> refresh_tokens = std::make_shared<const RefreshTokenStore>(store);
};

}  // namespace varn::auth::testing
