#pragma once
// Every thread the program starts runs its body through this guard: whatever escapes the body
// ends the process through base::fatal, naming the thread, instead of unwinding out of it.
//
//   std::thread([..] { base::run_thread_body("network-debounce", [&] { loop(); }); })
//   base::start_thread("monitor-debounce", body)   the same, and a thread the system cannot
//                                                  make is fatal too ("failed to spawn thread: ")
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace base {

namespace detail {
// Called inside a catch block: "thread '<name>' failed: <what>" through fatal().
[[noreturn]] void thread_body_escaped(std::string_view thread_name) noexcept;
// Called inside the catch block of a thread's construction.
[[noreturn]] void thread_not_started() noexcept;
}  // namespace detail

template <typename Body>
void run_thread_body(std::string_view thread_name, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    detail::thread_body_escaped(thread_name);
  }
}

template <typename Body>
std::thread start_thread(std::string thread_name, Body body) {
  try {
    return std::thread(
        [name = std::move(thread_name), body = std::move(body)]() mutable { run_thread_body(name, body); });
  } catch (...) {
    detail::thread_not_started();
  }
}

}  // namespace base
