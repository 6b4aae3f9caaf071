#include "base/os/app_folders.hpp"

#include "base/tests/os/fake_platform.hpp"

#include <gtest/gtest.h>

#include <map>

namespace base::os {
namespace {

TEST(XdgFolder, PrefersAnAbsoluteVariableOverHome) {
  const struct {
    std::map<std::string, std::string> env;
    const char* folder;  // nullptr: an error
  } cases[] = {
      {{{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/ada"}}, "/srv/state"},
      {{{"HOME", "/home/ada"}}, "/home/ada/.local/state"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/ada"}}, "/home/ada/.local/state"},
      {{{"XDG_STATE_HOME", "relative/state"}, {"HOME", "/home/ada"}}, "/home/ada/.local/state"},
      {{{"XDG_STATE_HOME", "/srv/state"}}, "/srv/state"},
      {{}, nullptr},
      {{{"HOME", ""}}, nullptr},
      {{{"HOME", "home/ada"}}, nullptr},
  };
  for (const auto& c : cases) {
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    auto folder = xdg_folder(env, "XDG_STATE_HOME", ".local/state");
    if (c.folder == nullptr) {
      ASSERT_FALSE(folder.ok()) << folder->string();
      EXPECT_NE(folder.error().find("XDG_STATE_HOME"), std::string::npos);
    } else {
      ASSERT_TRUE(folder.ok()) << folder.error();
      EXPECT_EQ(folder->generic_string(), c.folder);
    }
  }
}

TEST(AppFolders, PutLogsUnderLocalAndDataUnderRoaming) {
  FakeKnownFolders folders;
  auto logs = app_log_dir(folders, "com.plovanti.client");
  auto data = app_data_dir(folders, "com.plovanti.client");
  ASSERT_TRUE(logs.ok() && data.ok());
  EXPECT_EQ(logs->generic_string(), "/base/local/com.plovanti.client/logs");
  EXPECT_EQ(data->generic_string(), "/base/roaming/com.plovanti.client");
}

TEST(AppFolders, PassTheFolderErrorOn) {
  FakeKnownFolders folders;
  folders.local = err("no local folder");
  folders.roaming = err("no roaming folder");
  EXPECT_EQ(app_log_dir(folders, "com.plovanti.client").error(), "no local folder");
  EXPECT_EQ(app_data_dir(folders, "com.plovanti.client").error(), "no roaming folder");
}

}  // namespace
}  // namespace base::os
