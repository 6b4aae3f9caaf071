// Puts a refresh token into this Wine prefix's credential store the way the program keeps it,
// so the whole-program test can start the program signed in.
#include "auth/refresh_token_store.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  auto saved = varn::auth::save_refresh_token(argv[1]);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
