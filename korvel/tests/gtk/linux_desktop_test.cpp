#include "gtk/linux_desktop.hpp"

#include "gtk/desktop_test_support.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace korvel::linux_desktop {
namespace {

using test_support::EnvGuard;
using test_support::TempDir;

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
  std::string open_dir = t.path + "/open", priv = t.path + "/private", file = t.path + "/file", link = t.path + "/link";
  ::mkdir(open_dir.c_str(), 0755);
  ::chmod(open_dir.c_str(), 0755);
  ::mkdir(priv.c_str(), 0700);
  std::ofstream(file) << "x";
  ASSERT_EQ(::symlink(priv.c_str(), link.c_str()), 0);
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

}  // namespace
}  // namespace korvel::linux_desktop
