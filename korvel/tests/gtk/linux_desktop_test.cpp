#include "gtk/instance_socket.hpp"
#include "gtk/linux_desktop.hpp"
#include "gtk/url_handler.hpp"
#include "os/fifo_support.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvel::linux_desktop {
namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/korvel-gtk-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Sets environment variables for one test and puts the old values back.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) g_setenv(name.c_str(), value, TRUE);
    else g_unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) g_setenv(it->first.c_str(), it->second->c_str(), TRUE);
      else g_unsetenv(it->first.c_str());
    }
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a launcher makes of an Exec argument: the key file's string unescaping, the field-code
// "%%", then the quoting rules.
std::string launcher_view(const std::string& exec_value) {
  std::string file = "[Desktop Entry]\nExec=" + exec_value + "\n";
  GKeyFile* kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(kf, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  std::string unescaped = value ? value : "";
  g_free(value);
  g_key_file_free(kf);
  std::string fields;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
    fields += unescaped[i];
  }
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(fields.c_str(), &argc, &argv, nullptr)) << fields;
  std::string out = argc == 1 ? argv[0] : "<" + std::to_string(argc) + " arguments>";
  g_strfreev(argv);
  return out;
}

TEST(DesktopEntry, ExecArgumentsComeBackExactly) {
  for (std::string path : {"/opt/plovanti-varn/bin/plovanti-varn", "/opt/plovanti Varn/bin/run", "/x/\"q\"/a",
                           "/x/$HOME/`id`", "/x\\y\\\\z", "/x/100%/%u", "/x/semi;colon&|<>~*?#()'", "/ünï/cödé"}) {
    auto arg = desktop_exec_arg(path);
    ASSERT_TRUE(arg) << path;
    EXPECT_EQ(launcher_view(*arg), path);
  }
  for (std::string bad : {std::string("/x/new\nline"), std::string("/x/\x01", 4), std::string("/x/tab\t")})
    EXPECT_FALSE(desktop_exec_arg(bad));
}

TEST(DesktopEntry, NamesTheSchemesAndTakesTheLink) {
  auto entry = url_handler_entry("plovanti Varn", "/opt/p v/run", {"plovanti-desktop"});
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/plovanti-desktop;\n"), std::string::npos);
  EXPECT_NE(entry->find("\nExec=\"/opt/p v/run\" %u\n"), std::string::npos);
  EXPECT_NE(entry->find("\nName=plovanti Varn\n"), std::string::npos);
  EXPECT_FALSE(url_handler_entry("x", "/p", {"bad scheme"}));
  EXPECT_FALSE(url_handler_entry("x\ny", "/p", {"s"}));
}

// What the desktop's own tool answers, as a browser handing a link on would ask.
std::string default_handler(const std::string& type) {
  gchar* out = nullptr;
  const gchar* argv[] = {"xdg-mime", "query", "default", type.c_str(), nullptr};
  EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                           nullptr, nullptr, nullptr));
  std::string answer = out ? g_strstrip(out) : "";
  g_free(out);
  return answer;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DesktopEntry, RegistrationMakesTheEntryTheSchemeHandler) {
  TempDir home;
  std::string data = home.path + "/data", config = home.path + "/config";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  // The desktop has a browser of its own already (as the whole-program tests set one up).
  ASSERT_EQ(g_mkdir_with_parents((data + "/applications").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  std::ofstream(data + "/applications/browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\nNoDisplay=true\n"
         "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::string mimeapps = config + "/mimeapps.list";
  std::ofstream(mimeapps) << "[Default Applications]\nx-scheme-handler/http=browser.desktop\n"
                             "x-scheme-handler/https=browser.desktop\n";

  auto path = register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"});
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, data + "/applications/com.example.gtktest-url-handler.desktop");
  std::string entry = read_file(*path);
  EXPECT_NE(entry.find("Exec=" + desktop_exec_arg(program_path()).value() + " %u"), std::string::npos);
  EXPECT_EQ(default_handler("x-scheme-handler/plovanti-desktop"), "com.example.gtktest-url-handler.desktop");
  EXPECT_EQ(default_handler("x-scheme-handler/https"), "browser.desktop");
  EXPECT_EQ(default_handler("x-scheme-handler/http"), "browser.desktop");
  // The entry is used by its id; no copy of it is saved beside it.
  EXPECT_EQ(std::system(("test -z \"$(ls " + data + "/applications | grep -v -e '^browser.desktop$' "
                         "-e '^com.example.gtktest-url-handler.desktop$')\"").c_str()),
            0);

  // A later start finds everything in place and writes nothing.
  ino_t entry_inode = inode_of(*path), list_inode = inode_of(mimeapps);
  ASSERT_TRUE(register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}));
  EXPECT_EQ(inode_of(*path), entry_inode);
  EXPECT_EQ(inode_of(mimeapps), list_inode);
}

TEST(DesktopEntry, RegistrationMendsAStaleEntryAndTakesTheSchemeBack) {
  TempDir home;
  std::string data = home.path + "/data", config = home.path + "/config";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  std::string apps = data + "/applications";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  // An entry of an older install pointing elsewhere, and another program holding the scheme.
  std::string path = apps + "/com.example.gtktest-url-handler.desktop";
  std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=old\nExec=/old/place %u\n"
                         "MimeType=x-scheme-handler/plovanti-desktop;\n";
  std::ofstream(apps + "/other.desktop") << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                                            "MimeType=x-scheme-handler/plovanti-desktop;\n";
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/plovanti-desktop=other.desktop\n";

  ASSERT_TRUE(register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}));
  EXPECT_NE(read_file(path).find("Exec=" + desktop_exec_arg(program_path()).value() + " %u"), std::string::npos);
  EXPECT_EQ(read_file(path).find("/old/place"), std::string::npos);
  EXPECT_EQ(default_handler("x-scheme-handler/plovanti-desktop"), "com.example.gtktest-url-handler.desktop");
}

TEST(DesktopEntry, ALinkOrFifoInPlaceOfTheEntryIsReplacedWithoutBlocking) {
  TempDir home;
  std::string data = home.path + "/data", config = home.path + "/config";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  std::string apps = data + "/applications";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  const std::string path = apps + "/com.example.gtktest-url-handler.desktop";
  // A link to a file that holds the right entry still is no entry of ours.
  ASSERT_TRUE(register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}));
  const std::string entry = read_file(path);
  const std::string elsewhere = home.path + "/elsewhere.desktop";
  std::ofstream(elsewhere) << entry;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  ASSERT_TRUE(register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was left in place";
  EXPECT_EQ(read_file(path), entry);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  varn::test::make_fifo(path);
  bool registered = false;
  EXPECT_TRUE(varn::test::returns_without_blocking(path, [&] {
    registered = register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}).ok();
  })) << "start-up held by a FIFO";
  EXPECT_TRUE(registered);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(path), entry);
}

TEST(Markup, ServiceTextsAreEscaped) {
  EXPECT_EQ(escape_markup("Desk <b>4</b> & \"Zone\" 'A'"),
            "Desk &lt;b&gt;4&lt;/b&gt; &amp; &quot;Zone&quot; &apos;A&apos;");
  EXPECT_EQ(escape_markup("Floor 3 — ☕"), "Floor 3 — ☕");
  EXPECT_EQ(escape_markup(std::string("Desk\x01 4\x1b", 8)), "Desk 4");
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfOurOwnIsTaken) {
  TempDir t;
  EnvGuard env;
  env.set("XDG_CACHE_HOME", (t.path + "/cache").c_str());
  std::string open_dir = t.path + "/open", priv = t.path + "/private", file = t.path + "/file",
              link = t.path + "/link";
  ::mkdir(open_dir.c_str(), 0755);
  ::chmod(open_dir.c_str(), 0755);
  ::mkdir(priv.c_str(), 0700);
  std::ofstream(file) << "x";
  ::symlink(priv.c_str(), link.c_str());
  EXPECT_TRUE(check_private_dir(priv));
  EXPECT_FALSE(check_private_dir(open_dir));
  EXPECT_FALSE(check_private_dir(file));
  EXPECT_FALSE(check_private_dir(link));
  EXPECT_FALSE(check_private_dir(t.path + "/missing"));

  // A runtime folder open to others is passed over for our own private one.
  env.set("XDG_RUNTIME_DIR", open_dir.c_str());
  auto dir = runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, open_dir);
  EXPECT_TRUE(check_private_dir(*dir));
  env.set("XDG_RUNTIME_DIR", priv.c_str());
  EXPECT_EQ(runtime_dir().value(), priv);

  auto sub = make_private_subdir(priv, "korvel-tray");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(check_private_dir(*sub));
  EXPECT_NE(*sub, make_private_subdir(priv, "korvel-tray").value());
}

std::string host_name() {
  utsname u{};
  ::uname(&u);
  return u.nodename;
}

TEST(RuntimeFolder, WithoutASessionFolderOurOwnLiesInTheUserCacheFolder) {
  TempDir t;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", nullptr);
  const std::string name = fallback_runtime_name(::getuid(), host_name());
  struct Case {
    const char* cache_home;  // XDG_CACHE_HOME, relative to the temporary folder; null for unset
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"cache", "home", t.path + "/cache/" + name},
      {nullptr, "home", t.path + "/home/.cache/" + name},
      {"relative/is/ignored", "home", t.path + "/home/.cache/" + name},
  };
  for (const auto& c : cases) {
    std::string cache = c.cache_home ? (c.cache_home[0] == 'r' ? c.cache_home : t.path + "/" + c.cache_home) : "";
    env.set("XDG_CACHE_HOME", c.cache_home ? cache.c_str() : nullptr);
    env.set("HOME", (t.path + "/" + c.home).c_str());
    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected);
    EXPECT_TRUE(check_private_dir(*dir));
    // A second launch comes to the same folder.
    EXPECT_EQ(runtime_dir().value(), *dir);
  }
  if (::getuid() == 0) {
    // A folder of that name that somebody else made is refused, never used.
    std::string taken = t.path + "/taken";
    env.set("XDG_CACHE_HOME", taken.c_str());
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((taken + "/" + name).c_str(), 0700), 0);
    ASSERT_EQ(::chown((taken + "/" + name).c_str(), 65534, 65534), 0);
    auto dir = runtime_dir();
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().find("another user"), std::string::npos) << dir.error();
  }
}

TEST(RuntimeFolder, TheFallbackNameIsPerUserAndPerHost) {
  EXPECT_EQ(fallback_runtime_name(1000, "desk-01.example.org"), "korvel-runtime-1000-desk-01.example.org");
  EXPECT_EQ(fallback_runtime_name(0, "a/b c"), "korvel-runtime-0-a_b_c");
  EXPECT_EQ(fallback_runtime_name(7, ".."), "korvel-runtime-7-..");
  EXPECT_EQ(fallback_runtime_name(7, ""), "korvel-runtime-7");
  EXPECT_NE(fallback_runtime_name(1000, "desk-01"), fallback_runtime_name(1001, "desk-01"));
  EXPECT_NE(fallback_runtime_name(1000, "desk-01"), fallback_runtime_name(1000, "desk-02"));
}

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
