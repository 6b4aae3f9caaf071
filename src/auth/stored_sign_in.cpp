#include "auth/stored_sign_in.hpp"

#include "base/runtime/thread_body.hpp"

#include <thread>

namespace varn::auth {

StoredSignIn read_stored_sign_in(const std::shared_ptr<const RefreshTokenStore>& refresh_tokens) {
  auto presence = refresh_tokens->presence();
  if (!presence) return {};
  if (*presence != Presence::Locked) return {*presence == Presence::Stored, nullptr};

  refresh_tokens->report_unavailable("The keyring is locked");
  // Weak: the watch lives inside the store's adapter, which the store owns.
  std::weak_ptr<const RefreshTokenStore> weak = refresh_tokens;
  auto watch = refresh_tokens->watch_unlock([weak] {
    auto store = weak.lock();
    if (!store || !store->unavailable()) return;
    if (auto now = store->presence(); now && *now != Presence::Locked) store->report_available();
  });
  // Blocks only this thread for as long as the prompt is open; a dismissed prompt leaves the
  // store locked and the watch waiting.
  std::thread([refresh_tokens] {
    base::run_thread_body("keyring unlock", [&] {
      if (auto unlocked = refresh_tokens->unlock(); unlocked && *unlocked) refresh_tokens->report_available();
    });
  }).detach();
  return {true, std::move(watch)};
}

}  // namespace varn::auth
