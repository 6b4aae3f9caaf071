#pragma once
// Runs code that must not block on a FIFO. When it is still running after a few seconds (held in
// open or read by the FIFO), the test opens the FIFO's other end so the code returns, and the
// case fails instead of hanging the whole suite.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace base::test {

inline void make_fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// True when `body` returned within the grace time.
template <typename Body>
bool returns_without_blocking(const std::filesystem::path& fifo, Body body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
  // A reader wakes a writer held in open; a writer (closed at once) wakes a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  done.wait();
  if (reader >= 0) ::close(reader);
  return false;
}

}  // namespace base::test
#endif
