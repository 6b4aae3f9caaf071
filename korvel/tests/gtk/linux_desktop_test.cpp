#include "gtk/linux_desktop.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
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

TEST(Markup, ServiceTextsAreEscaped) {
  EXPECT_EQ(escape_markup("Desk <b>4</b> & \"Zone\" 'A'"),
            "Desk &lt;b&gt;4&lt;/b&gt; &amp; &quot;Zone&quot; &apos;A&apos;");
  EXPECT_EQ(escape_markup("Floor 3 — ☕"), "Floor 3 — ☕");
  EXPECT_EQ(escape_markup(std::string("Desk\x01 4\x1b", 8)), "Desk 4");
}

TEST(RuntimeFolder, OnlyAPrivateFolderOfOurOwnIsTaken) {
  TempDir t;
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
  g_setenv("XDG_RUNTIME_DIR", open_dir.c_str(), TRUE);
  auto dir = runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, open_dir);
  EXPECT_TRUE(check_private_dir(*dir));
  g_setenv("XDG_RUNTIME_DIR", priv.c_str(), TRUE);
  EXPECT_EQ(runtime_dir().value(), priv);

  auto sub = make_private_subdir(priv, "korvel-tray");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(check_private_dir(*sub));
  EXPECT_NE(*sub, make_private_subdir(priv, "korvel-tray").value());
}

TEST(Handover, MalformedMessagesAreRefused) {
  Handover h{{"/usr/bin/prog", "plovanti-desktop://auth/callback?code=1", "ünï \"q\""}, "/home/x y"};
  EXPECT_EQ(decode_handover(encode_handover(h)).value(), h);
  for (std::string bad : {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":\"a\",\"cwd\":\"/\"}",
                          "{\"args\":[],\"cwd\":\"/\"} trailing"})
    EXPECT_FALSE(decode_handover(bad)) << bad;
}

// Serves one accept on the main thread while `client` runs on another.
Result<Handover> serve_one(InstanceServer& server, const std::function<void()>& client) {
  std::thread t(client);
  pollfd p{server.fd(), POLLIN, 0};
  ::poll(&p, 1, 10000);
  auto h = server.accept_one();
  t.join();
  return h;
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
  pollfd p{(*server)->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  auto got = (*server)->accept_one();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("another user"), std::string::npos);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // no receipt: the handover failed
}

}  // namespace
}  // namespace korvel::linux_desktop
