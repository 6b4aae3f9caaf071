// A second launch of a korvel application on the Win32 backend: it hands its command line to
// the running instance named by KORVEL_TEST_IDENTIFIER and ends with code 0 while it is built.
#include "test_support.hpp"

#include <korvel/plugins.hpp>
#include <korvel/win32.hpp>

#include <cstdio>
#include <cstdlib>

int main() {
  const char* identifier = std::getenv("KORVEL_TEST_IDENTIFIER");
  if (!identifier) return 64;
  korvel::Builder builder;
  builder.plugin(std::make_shared<korvel::SingleInstancePlugin>(
      [](const korvel::AppHandle&, std::vector<std::string>, std::string) {}));
  auto ctx = korvel::testing::test_context();
  ctx.config.identifier = identifier;
  auto app = builder.backend(korvel::make_win32_backend()).build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::puts("no running instance");
  return 2;
}
