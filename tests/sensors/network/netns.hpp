#pragma once
// A private network namespace for the calling thread, configured with `ip`. Everything the
// tests touch lives inside it; nothing can reach another network.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

// Skips a test that cannot have its namespace; fails one whose namespace could not be made.
#define REQUIRE_NETNS(ns)                                             \
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root"; \
  ASSERT_TRUE((ns).ok()) << "could not create a network namespace"

namespace varn::sensors::testing {

class PrivateNetns {
 public:
  // Enters a fresh namespace; ok() tells whether that worked (it needs root).
  PrivateNetns() {
    if (geteuid() != 0) return;
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0) return;
    if (unshare(CLONE_NEWNET) != 0) {
      close(saved_);
      saved_ = -1;
      return;
    }
    ok_ = run({"ip", "link", "set", "lo", "up"});
  }
  ~PrivateNetns() {
    if (saved_ >= 0) {
      setns(saved_, CLONE_NEWNET);  // the namespace goes away with its last user
      close(saved_);
    }
  }
  PrivateNetns(const PrivateNetns&) = delete;
  PrivateNetns& operator=(const PrivateNetns&) = delete;

  bool ok() const { return ok_; }

  // Runs a command (no shell) in this namespace; true when it exits 0.
  static bool run(std::initializer_list<const char*> args) { return spawn(std::vector<const char*>(args)); }

  // Runs `ip` with its arguments written as one line, split at spaces.
  static bool ip(const std::string& arguments) {
    std::vector<std::string> words{"ip"};
    for (std::size_t at = 0; at < arguments.size();) {
      std::size_t end = std::min(arguments.find(' ', at), arguments.size());
      if (end > at) words.push_back(arguments.substr(at, end - at));
      at = end + 1;
    }
    std::vector<const char*> args;
    for (const std::string& w : words) args.push_back(w.c_str());
    return spawn(args);
  }

 private:
  static bool spawn(std::vector<const char*> args) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  int saved_ = -1;
  bool ok_ = false;
};

}  // namespace varn::sensors::testing
