#pragma once
#include "auth/refresh_token_store.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace varn::auth::testing {

// An in-memory credential store whose operations can be made to fail.
class FakeCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> load() override {
    std::lock_guard lock(mutex);
    ++loads;
    if (fail_load) return err("store locked");
    return secret;
  }
  Result<Unit> save(const std::string& value) override {
    std::lock_guard lock(mutex);
    if (fail_save) return err("store locked");
    secret = value;
    return Unit{};
  }
  Result<Unit> remove() override {
    std::lock_guard lock(mutex);
    ++removes;
    if (fail_remove) return err("store locked");
    secret.reset();
    return Unit{};
  }

  std::mutex mutex;
  std::optional<std::string> secret;
  bool fail_load = false, fail_save = false, fail_remove = false;
  int loads = 0, removes = 0;
};

// A fresh fake and the refresh-token operations on it, for one test's deps.
struct FakeTokenStore {
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<const RefreshTokenStore> tokens = std::make_shared<const RefreshTokenStore>(store);
};

}  // namespace varn::auth::testing
