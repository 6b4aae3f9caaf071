#include "gtk/instance_socket.hpp"

#include "gtk/desktop_test_support.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::linux_desktop {
namespace {

using test_support::TempDir;

TEST(Handover, TheArgumentCountIsBoundedOnBothSides) {
  Handover h{std::vector<std::string>(kMaxHandoverArgs, "a"), "/"};
  EXPECT_TRUE(decode_handover(encode_handover(h)));
  h.args.push_back("a");
  auto refused = decode_handover(encode_handover(h));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the handover has too many arguments");
  // Not even sent: the sender knows the bound.
  TempDir dir;
  auto server = listen_at(dir.path + "/s.sock");
  ASSERT_TRUE(server);
  for (const Handover& big : {h, Handover{{"/bin/prog", std::string(kMaxHandoverBytes, 'x')}, "/"}}) {
    auto sent = hand_over(dir.path + "/s.sock", big);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "the command line is too long to hand over");
  }
  EXPECT_TRUE((*server)->service().empty());
  EXPECT_EQ((*server)->pending(), 0u);
}

TEST(Handover, MalformedMessagesAreRefused) {
  Handover h{{"/usr/bin/prog", "plovanti-desktop://auth/callback?code=1", "ünï \"q\""}, "/home/x y"};
  EXPECT_EQ(decode_handover(encode_handover(h)).value(), h);
  for (std::string bad : {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":\"a\",\"cwd\":\"/\"}",
                          "{\"args\":[],\"cwd\":\"/\"} trailing"})
    EXPECT_FALSE(decode_handover(bad)) << bad;
}

// Runs the server's turns as an event loop would, adding what they give to `got`, until `done`
// holds or `seconds` pass.
void serve_until(InstanceServer& server, std::vector<Result<Handover>>& got, const std::function<bool()>& done,
                 double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{server.fd(), POLLIN, 0};
    ::poll(&p, 1, 50);
    for (auto& r : server.service()) got.push_back(std::move(r));
  }
}

// The first connection to end.
Result<Handover> first_result(InstanceServer& server) {
  std::vector<Result<Handover>> got;
  serve_until(server, got, [&] { return !got.empty(); });
  if (got.empty()) return err("nothing ended");
  return std::move(got.front());
}

// Serves the server while `client` runs on another thread, until one connection has ended.
Result<Handover> serve_one(InstanceServer& server, const std::function<void()>& client) {
  std::thread t(client);
  auto got = first_result(server);
  t.join();
  return got;
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  return fd;
}

// Whether the other side has closed the connection (without waiting).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0 || (p.revents & POLLHUP);
}

TEST(SingleInstance, StrayPeersAreDroppedAtTheirDeadlineWithoutDelayingAGenuineOne) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  auto server = listen_at(path, std::chrono::milliseconds(2000));
  ASSERT_TRUE(server) << server.error();
  InstanceServer& s = **server;

  std::string too_many = encode_handover(Handover{std::vector<std::string>(kMaxHandoverArgs + 1, "a"), "/"});
  struct Case {
    const char* name;
    std::string sent;  // sent at once
    bool finishes;     // the peer then ends its side
    bool drips;        // or keeps sending a byte now and then
    const char* refusal;
  };
  const Case cases[] = {
      {"silent", "", false, false, "the peer did not finish its message in time"},
      {"dripping", "{", false, true, "the peer did not finish its message in time"},
      {"half a message", R"({"args":["/bin/prog"],)", false, false, "the peer did not finish its message in time"},
      {"oversized", std::string(kMaxHandoverBytes + 1, ' '), false, false, "the peer's message is too long"},
      {"too many arguments", too_many, true, false, "the handover has too many arguments"},
      {"not a hand-over", "[]", true, false, "the handover is not a JSON object"},
  };
  std::vector<int> fds;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (const auto& c : cases) {
    int fd = connect_to(path);
    fds.push_back(fd);
    writers.emplace_back([&stop, &c, fd] {
      std::string_view rest = c.sent;
      while (!rest.empty() && !stop) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (c.finishes) ::shutdown(fd, SHUT_WR);
      while (c.drips && !stop && ::send(fd, " ", 1, MSG_NOSIGNAL) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
  }
  // All of them are being read when the genuine one comes.
  std::vector<Result<Handover>> got;
  serve_until(s, got, [&] { return s.pending() + got.size() == std::size(cases); });
  ASSERT_GE(s.pending(), 3u);

  const Handover genuine{{"/bin/prog", "plovanti-desktop://auth/callback?code=1"}, "/home/u"};
  std::atomic<bool> handed{false};
  Result<Unit> sent = err("not run");
  std::thread client([&] {
    sent = hand_over(path, genuine);
    handed = true;
  });
  serve_until(s, got, [&] { return handed.load(); });
  client.join();
  ASSERT_TRUE(sent) << sent.error();
  // Served while the silent, dripping and half-sent peers were still connected (and perhaps the
  // oversized one still being read).
  EXPECT_GE(s.pending(), 3u);
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_FALSE(closed_by_server(fds[i])) << cases[i].name;
  std::vector<Handover> received;
  std::vector<std::string> refusals;
  auto sort_out = [&](std::vector<Result<Handover>>& results) {
    for (auto& r : results) {
      if (r) received.push_back(*r);
      else refusals.push_back(r.error());
    }
  };
  sort_out(got);
  EXPECT_EQ(received, std::vector<Handover>{genuine});

  std::vector<Result<Handover>> rest;
  serve_until(s, rest, [&] { return s.pending() == 0; });
  sort_out(rest);
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(s.pending(), 0u);
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.refusal);
  std::sort(expected.begin(), expected.end());
  std::sort(refusals.begin(), refusals.end());
  EXPECT_EQ(refusals, expected);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    EXPECT_TRUE(closed_by_server(fds[i])) << cases[i].name;
    ::close(fds[i]);
  }
}

TEST(SingleInstance, AFloodOfConnectionsPushesOutTheOldest) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  auto server = listen_at(path);
  ASSERT_TRUE(server);
  InstanceServer& s = **server;
  std::vector<int> fds;
  std::vector<Result<Handover>> got;
  for (std::size_t i = 0; i < kMaxPendingHandovers + 2; ++i) {
    fds.push_back(connect_to(path));
    serve_until(s, got, [&] { return s.pending() + got.size() == i + 1; });
  }
  EXPECT_EQ(s.pending(), kMaxPendingHandovers);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) EXPECT_EQ(r.error(), "too many second launches at once");
  EXPECT_TRUE(closed_by_server(fds[0]));
  EXPECT_TRUE(closed_by_server(fds[1]));
  EXPECT_FALSE(closed_by_server(fds[2]));
  // Still a genuine launch gets through, pushing out one more.
  got.clear();
  Result<Unit> sent = err("not run");
  std::thread client([&] { sent = hand_over(path, Handover{{"/bin/prog"}, "/"}); });
  serve_until(s, got, [&] { return got.size() == 2; });
  client.join();
  EXPECT_TRUE(sent) << sent.error();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error(), "too many second launches at once");
  EXPECT_EQ(got[1].value(), (Handover{{"/bin/prog"}, "/"}));
  EXPECT_TRUE(closed_by_server(fds[2]));
  for (int fd : fds) ::close(fd);
}

TEST(SingleInstance, AFolderPathPastTheSocketAddressLimitStillWorks) {
  TempDir dir;
  // Well past the 108 bytes of a socket address.
  std::string deep = dir.path + "/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  ASSERT_EQ(g_mkdir_with_parents(deep.c_str(), 0700), 0);
  auto server = claim_instance(deep, "com.example.deep", Handover{{"/bin/prog"}, "/"});
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(*server);
  struct stat st{};
  ASSERT_EQ(::stat(instance_socket_path(deep, "com.example.deep").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  Handover second{{"/bin/prog", "plovanti-desktop://x"}, "/"};
  Result<std::unique_ptr<InstanceServer>> claimed = err("not run");
  auto got = serve_one(**server, [&] { claimed = claim_instance(deep, "com.example.deep", second); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, second);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->get(), nullptr);
  // Only a socket name that is itself too long cannot be had.
  auto too_long = listen_at(dir.path + "/" + std::string(100, 'n') + ".sock");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("the socket path is too long"), std::string::npos);
}

TEST(SingleInstance, SecondClaimHandsItsArgumentsOver) {
  TempDir dir;
  Handover first{{"/bin/prog"}, "/"};
  auto server = claim_instance(dir.path, "com.example.si", first);
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(*server);
  Handover second{{"/bin/prog", "plovanti-desktop://auth/callback?code=abc"}, "/tmp"};
  Result<std::unique_ptr<InstanceServer>> claimed = err("not run");
  auto got = serve_one(**server, [&] { claimed = claim_instance(dir.path, "com.example.si", second); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, second);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->get(), nullptr);
}

TEST(SingleInstance, ASocketLeftByAGoneProcessIsReplaced) {
  TempDir dir;
  std::string path = instance_socket_path(dir.path, "com.example.stale");
  {
    // Bound and abandoned: the file stays, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto server = claim_instance(dir.path, "com.example.stale", Handover{{"/bin/prog"}, "/"});
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(*server);
  Result<Unit> sent = err("not run");
  auto got = serve_one(**server, [&] { sent = hand_over(path, Handover{{"/bin/prog", "x"}, "/"}); });
  EXPECT_TRUE(got);
  EXPECT_TRUE(sent);
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ::chmod(dir.path.c_str(), 0777);
  std::string path = dir.path + "/open.sock";
  auto server = listen_at(path);
  ASSERT_TRUE(server) << server.error();
  ::chmod(path.c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    ::_exit(hand_over(path, Handover{{"/bin/prog", "plovanti-desktop://x"}, "/"}) ? 0 : 1);
  }
  auto got = first_result(**server);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("another user"), std::string::npos);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // no receipt: the handover failed
}

}  // namespace
}  // namespace korvel::linux_desktop
