// Puts a refresh token into this Wine prefix's credential store the way the program keeps it
// (or, with --delete, takes it away), so the whole-program test can start the program signed in
// or out; with --print it writes what is stored (exit code 2 when nothing is).
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string token = argv[1];
  const varn::auth::RefreshTokenStore refresh_tokens(
      varn::auth::make_platform_credential_store(varn::auth::kCredentialService, varn::auth::kCredentialAccount));
  if (token == "--print") {
    auto stored = refresh_tokens.load_refresh_token();
    if (!stored) {
      std::fprintf(stderr, "%s\n", stored.error().c_str());
      return 1;
    }
    if (!*stored) return 2;
    std::printf("%s\n", (*stored)->c_str());
    return 0;
  }
  auto saved = token == "--delete" ? refresh_tokens.delete_refresh_token() : refresh_tokens.save_refresh_token(token);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
