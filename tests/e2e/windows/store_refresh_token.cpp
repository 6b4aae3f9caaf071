// Puts a refresh token into this Wine prefix's credential store the way the program keeps it
// (or, with --delete, takes it away), so the whole-program test can start the program signed in
// or out; with --print it writes what is stored (exit code 2 when nothing is).
#include "auth/refresh_token_store.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string token = argv[1];
  if (token == "--print") {
    auto stored = varn::auth::load_refresh_token();
    if (!stored) {
      std::fprintf(stderr, "%s\n", stored.error().c_str());
      return 1;
    }
    if (!*stored) return 2;
    std::printf("%s\n", (*stored)->c_str());
    return 0;
  }
  auto saved = token == "--delete" ? varn::auth::delete_refresh_token() : varn::auth::save_refresh_token(token);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
