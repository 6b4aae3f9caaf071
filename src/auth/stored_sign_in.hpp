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

#include <memory>

namespace varn::auth {

struct StoredSignIn {
  bool signed_in = false;
  std::shared_ptr<void> unlock_watch;  // lives as long as the application
};

StoredSignIn read_stored_sign_in(const std::shared_ptr<const RefreshTokenStore>& refresh_tokens);

}  // namespace varn::auth
