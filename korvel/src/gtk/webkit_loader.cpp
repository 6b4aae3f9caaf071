#include "gtk/webkit_loader.hpp"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

namespace korvel::webkit {
namespace {

// The sonames of the API the headers describe (WebKitGTK 4.1 with libsoup 3).
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
constexpr const char* kJscLibrary = "libjavascriptcoregtk-4.1.so.0";
constexpr const char* kSoupLibrary = "libsoup-3.0.so.0";

Api table;

// Never closed: the engine's threads and objects live as long as the process.
Result<void*> open_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return err(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

template <class Function>
Result<Unit> resolve(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) return err(std::string("the web engine has no ") + name);
  static_assert(sizeof slot == sizeof symbol);
  std::memcpy(&slot, &symbol, sizeof slot);
  return Unit{};
}

Result<Unit> load_into(Api& api) {
  auto webkit = open_library(kWebKitLibrary);
  if (!webkit) return err(webkit.error());
  auto jsc = open_library(kJscLibrary);
  if (!jsc) return err(jsc.error());
  auto soup = open_library(kSoupLibrary);
  if (!soup) return err(soup.error());
#define KORVEL_RESOLVE(library, name) \
  if (auto r = resolve(*library, #name, api.name); !r) return r;
#define KORVEL_FROM_WEBKIT(name) KORVEL_RESOLVE(webkit, name)
#define KORVEL_FROM_JSC(name) KORVEL_RESOLVE(jsc, name)
#define KORVEL_FROM_SOUP(name) KORVEL_RESOLVE(soup, name)
  KORVEL_WEBKIT_ENTRY_POINTS(KORVEL_FROM_WEBKIT)
  KORVEL_JSC_ENTRY_POINTS(KORVEL_FROM_JSC)
  KORVEL_SOUP_ENTRY_POINTS(KORVEL_FROM_SOUP)
#undef KORVEL_FROM_SOUP
#undef KORVEL_FROM_JSC
#undef KORVEL_FROM_WEBKIT
#undef KORVEL_RESOLVE
  return Unit{};
}

}  // namespace

Result<Unit> load_webkit() {
  static std::once_flag once;
  static Result<Unit> outcome = Unit{};
  std::call_once(once, [] {
    Api loaded;
    outcome = load_into(loaded);
    // Published whole or not at all: a half-resolved table is never seen.
    if (outcome) table = loaded;
  });
  return outcome;
}

const Api& wk() { return table; }

}  // namespace korvel::webkit
