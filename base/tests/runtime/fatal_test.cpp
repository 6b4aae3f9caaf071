/*
 * Tests `fatal` and the thread-body wrappers. `fatal` writes its message and a newline to standard
 * error and exits with code 101. `run_thread_body` runs a body under a thread name; an exception
 * that escapes the body goes to `fatal` as "thread '<name>' failed", with the exception's text
 * added only for std::exception. A body that returns ends only its own thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "base/runtime/fatal.hpp"
#include "base/runtime/thread_body.hpp"

namespace base {
namespace {

// The threadsafe death-test style runs the death statement in a fresh run of the test program,
// which matters here because a thread is started. The anchored regex demands that standard error
// holds exactly this one line.
TEST(Fatal, SaysItsMessageOnStandardErrorAndEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("device id is required for token refresh: gone"), ::testing::ExitedWithCode(101),
              "^device id is required for token refresh: gone\n$");
}

// What escapes a thread's body ends the process through fatal, naming the thread.
TEST(ThreadBody, WhatEscapesEndsTheProcessNamingTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*body)();
    const char* said;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("kaput"); }, "^thread 'network-debounce' failed: kaput\n$"},
      {"anything else", [] { throw 7; }, "^thread 'network-debounce' failed\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          std::thread thread([&] { run_thread_body("network-debounce", c.body); });
          thread.join();
        },
        ::testing::ExitedWithCode(101), c.said)
        << c.name;
  }
}

// `start_thread` returns a joinable thread. Both bodies run once and neither ends the process, so
// `ran` reaches 2.
TEST(ThreadBody, BodyThatReturnsEndsOnlyItsThread) {
  int ran = 0;
  start_thread("quiet", [&] { ++ran; }).join();
  std::thread([&] { run_thread_body("quiet", [&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace base
