#include "gtk/url_handler.hpp"

#include "base/tests/os/fifo_support.hpp"
#include "gtk/desktop_test_support.hpp"
#include "gtk/linux_desktop.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace korvel::linux_desktop {
namespace {

using test_support::read_file;
using test_support::TempDir;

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
  EXPECT_EQ(std::system(("test -z \"$(ls " + data +
                         "/applications | grep -v -e '^browser.desktop$' "
                         "-e '^com.example.gtktest-url-handler.desktop$')\"")
                            .c_str()),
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
  std::ofstream(config + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/plovanti-desktop=other.desktop\n";

  auto registered = register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"});
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_NE(read_file(path).find("Exec=" + desktop_exec_arg(program_path()).value() + " %u"), std::string::npos);
  EXPECT_EQ(read_file(path).find("/old/place"), std::string::npos);
  EXPECT_EQ(default_handler("x-scheme-handler/plovanti-desktop"), "com.example.gtktest-url-handler.desktop");
}

TEST(DesktopEntry, AnInstalledEntryHandlesTheSchemeAndNoPerUserEntryIsLeft) {
  TempDir home;
  std::string data = home.path + "/data", config = home.path + "/config", system = home.path + "/system";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", system.c_str(), TRUE);
  std::string apps = data + "/applications";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((system + "/applications").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  // The package's entry, and the per-user entry a build tree that is gone wrote, still the default.
  std::ofstream(system + "/applications/com.example.gtktest.desktop")
      << "[Desktop Entry]\nType=Application\nName=Installed\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/plovanti-desktop;\n";
  const std::string own = apps + "/com.example.gtktest-url-handler.desktop";
  std::ofstream(own) << "[Desktop Entry]\nType=Application\nName=old\nExec=\"/gone/plovanti-varn\" %u\n"
                        "MimeType=x-scheme-handler/plovanti-desktop;\n";
  std::ofstream(config + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/plovanti-desktop=com.example.gtktest-url-handler.desktop\n";

  auto registered = register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"});
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(*registered, "");
  EXPECT_NE(::access(own.c_str(), F_OK), 0) << "the stale per-user entry is still there";
  EXPECT_EQ(default_handler("x-scheme-handler/plovanti-desktop"), "com.example.gtktest.desktop");

  // In place: a later start writes nothing at all, not even the list of defaults.
  ino_t list_inode = inode_of(config + "/mimeapps.list");
  ASSERT_TRUE(register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}));
  EXPECT_EQ(inode_of(config + "/mimeapps.list"), list_inode);
  EXPECT_NE(::access(own.c_str(), F_OK), 0);
  g_unsetenv("XDG_DATA_DIRS");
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
  base::test::make_fifo(path);
  bool registered = false;
  EXPECT_TRUE(base::test::returns_without_blocking(path, [&] {
    registered = register_url_handler("plovanti Varn", "com.example.gtktest", {"plovanti-desktop"}).ok();
  })) << "start-up held by a FIFO";
  EXPECT_TRUE(registered);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(path), entry);
}

}  // namespace
}  // namespace korvel::linux_desktop
