#pragma once
// The session commands of the page: "is_authenticated" (answers at once), "get_session_user"
// and "logout" (run as tasks). The bodies take what the dispatcher supplies.
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>
#include <korvel/json.hpp>

#include "auth/refresh_token_store.hpp"
#include "auth/session.hpp"
#include "base/runtime/result.hpp"

namespace varn::auth {

inline constexpr const char* kNotAuthenticatedText = "Not authenticated";
inline constexpr const char* kAuthNotInitializedText = "Auth not initialized";

// true / false: whether a refresh token is stored.
base::Result<korvel::Json> is_authenticated(const RefreshTokenStore& refresh_tokens);
// {"email": text or null} of the current access token.
base::Result<korvel::Json> get_session_user(const korvel::AppHandle& app, const SessionDeps& deps);
// null once the session is invalidated.
base::Result<korvel::Json> logout(const korvel::AppHandle& app, const SessionDeps& deps);

// Dispatcher rows: each answers the call (the asynchronous ones are already on a task).
void is_authenticated_command(korvel::Invocation& call, const SessionDeps& deps);
void get_session_user_command(korvel::Invocation& call, const SessionDeps& deps);
void logout_command(korvel::Invocation& call, const SessionDeps& deps);

}  // namespace varn::auth
