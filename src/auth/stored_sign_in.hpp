#pragma once
// Whether a sign-in is stored, decided at start without waiting for the user.
//
//   auto stored = read_stored_sign_in(refresh_tokens);   // stored.signed_in; keep `stored` alive
//
// A locked keyring holds the token all the same: it counts as signed in, one warn line says it
// is locked, the desktop's unlock prompt is asked on a thread of its own (the main loop, the
// single instance and the tray go on meanwhile), and the store is watched so that an unlock
// made anywhere is noticed. A store that cannot be asked at all counts as nothing stored,
// silently.
#include "auth/refresh_token_store.hpp"

#include <future>
#include <memory>

namespace varn::auth {

struct StoredSignIn {
  bool signed_in = false;
  std::shared_ptr<void> unlock_watch;  // lives as long as the application
};

StoredSignIn read_stored_sign_in(const std::shared_ptr<const RefreshTokenStore>& refresh_tokens);

// The store asked on a thread of its own from the start of the process: the answer takes a
// handful of session-bus round trips, which then run beside the toolkit's set-up instead of on
// the way to the tray. Joined once, by read_stored_sign_in; the rest of the decision (the warn
// line, the unlock prompt) is taken there, in its place among the start-up steps.
class StoredPresenceRead {
 public:
  static std::shared_ptr<StoredPresenceRead> start(std::shared_ptr<const RefreshTokenStore> refresh_tokens);
  const std::shared_ptr<const RefreshTokenStore>& refresh_tokens() const { return refresh_tokens_; }
  base::Result<Presence> wait();

 private:
  std::shared_ptr<const RefreshTokenStore> refresh_tokens_;
  std::future<base::Result<Presence>> done_;
};

StoredSignIn read_stored_sign_in(StoredPresenceRead& read);

}  // namespace varn::auth
