/*
 * Implements the three session commands; each wrapper hands its body's Result straight to the
 * call's resolver. is_authenticated only asks the store whether a token is present.
 * get_session_user loads the stored token, fetches an access token and reads its email, and
 * invalidates the session on a 401 only when no other session began meanwhile. logout invalidates
 * the session and answers null.
 */
#include "auth/commands.hpp"

#include "auth/token_provider.hpp"

namespace varn::auth {

using base::err;
using base::Result;

Result<korvel::Json> is_authenticated(const RefreshTokenStore& refresh_tokens) {
  // A locked keyring still holds the sign-in; asking it must not bring up its prompt.
  auto stored = refresh_tokens.presence();
  if (!stored) return err(stored.error());
  return korvel::Json(*stored != Presence::None);
}

Result<korvel::Json> get_session_user(const korvel::AppHandle& app, const SessionDeps& deps) {
  auto stored = deps.refresh_tokens->load_refresh_token();
  if (!stored) return err(stored.error());
  // A store holding no token means not signed in, and the provider is never asked.
  if (!*stored) return err(kNotAuthenticatedText);
  const auto& provider = deps.token_provider;
  if (!provider) return err(kAuthNotInitializedText);
  // The generation is read before the request, so a later 401 can be matched to the session that
  // made it.
  const std::uint64_t started_under = provider->auth_state().generation;
  auto token = provider->get_access_token();
  if (token) {
    korvel::Json user = korvel::Json::object();
    auto email = email_from_token(*token);
    // A token with no readable email still gives an object, with email set to null.
    user["email"] = email ? korvel::Json(*email) : korvel::Json(nullptr);
    return user;
  }
  switch (token.error().kind) {
    case api::ApiError::Kind::Unauthorized: {
      // A 401 for a session that has ended meanwhile says nothing about the current one;
      // invalidating then would delete a newer sign-in's token.
      if (provider->auth_state().generation != started_under) return err(kNotAuthenticatedText);
      auto invalidated = invalidate_session(app, deps);
      if (!invalidated) return err(invalidated.error());
      return err(kNotAuthenticatedText);
    }
    case api::ApiError::Kind::NotAuthenticated: return err(kNotAuthenticatedText);
    // Any other error passes its own text through unchanged.
    default: return err(token.error().text);
  }
}

Result<korvel::Json> logout(const korvel::AppHandle& app, const SessionDeps& deps) {
  auto invalidated = invalidate_session(app, deps);
  if (!invalidated) return err(invalidated.error());
  return korvel::Json(nullptr);
}

void is_authenticated_command(korvel::Invocation& call, const SessionDeps& deps) {
  call.resolver().respond(is_authenticated(*deps.refresh_tokens));
}

void get_session_user_command(korvel::Invocation& call, const SessionDeps& deps) {
  call.resolver().respond(get_session_user(call.app(), deps));
}

void logout_command(korvel::Invocation& call, const SessionDeps& deps) {
  call.resolver().respond(logout(call.app(), deps));
}

}  // namespace varn::auth
