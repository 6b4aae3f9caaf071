// Puts a refresh token into this Wine prefix's credential store the way the program keeps it
// (or, with --delete, takes it away), so the whole-program test can start the program signed in or out.
#include "auth/refresh_token_store.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string token = argv[1];
  auto saved = token == "--delete" ? varn::auth::delete_refresh_token() : varn::auth::save_refresh_token(token);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
