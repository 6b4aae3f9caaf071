#include "base/runtime/fatal.hpp"

#include "base/runtime/thread_body.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>

namespace base {

namespace {

// Written piece by piece: ending the process must not need memory.
[[noreturn]] void say_and_exit(std::initializer_list<std::string_view> pieces) noexcept {
  for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

// What the exception being handled says; empty when it is not a std::exception.
const char* current_what() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void fatal(std::string_view message) noexcept { say_and_exit({message}); }

namespace detail {

void thread_body_escaped(std::string_view thread_name) noexcept {
  const char* what = current_what();
  if (what) say_and_exit({"thread '", thread_name, "' failed: ", what});
  say_and_exit({"thread '", thread_name, "' failed"});
}

void thread_not_started() noexcept {
  const char* what = current_what();
  say_and_exit({"failed to spawn thread: ", what ? what : "unknown error"});
}

}  // namespace detail
}  // namespace base
