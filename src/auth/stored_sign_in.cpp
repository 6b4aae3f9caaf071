#include "auth/stored_sign_in.hpp"

#include "base/runtime/thread_body.hpp"

#include <system_error>
#include <thread>

namespace varn::auth {

namespace {

StoredSignIn decide(const std::shared_ptr<const RefreshTokenStore>& refresh_tokens,
                    const base::Result<Presence>& presence) {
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

}  // namespace

StoredSignIn read_stored_sign_in(const std::shared_ptr<const RefreshTokenStore>& refresh_tokens) {
  return decide(refresh_tokens, refresh_tokens->presence());
}

std::shared_ptr<StoredPresenceRead> StoredPresenceRead::start(std::shared_ptr<const RefreshTokenStore> refresh_tokens) {
  auto read = std::make_shared<StoredPresenceRead>();
  read->refresh_tokens_ = std::move(refresh_tokens);
  try {
    read->done_ = std::async(std::launch::async, [store = read->refresh_tokens_] { return store->presence(); });
  } catch (const std::system_error&) {
    // No thread to be had: the store is asked where the answer is needed.
  }
  return read;
}

base::Result<Presence> StoredPresenceRead::wait() {
  if (!done_.valid()) return refresh_tokens_->presence();
  return done_.get();
}

StoredSignIn read_stored_sign_in(StoredPresenceRead& read) { return decide(read.refresh_tokens(), read.wait()); }

}  // namespace varn::auth
