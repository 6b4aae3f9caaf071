// The Linux adapters against real files and the real environment.
#include "base/os/app_folders.hpp"
#include "base/os/platform/device_id_linux.hpp"
#include "base/os/platform/os_error_linux.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace base::os {
namespace {

// The application UUID the reference ids below are derived with.
constexpr Id128 kExampleApp = {0x95, 0xfc, 0x81, 0x62, 0x70, 0xf7, 0x46, 0x7e,
                               0x87, 0xa0, 0x5c, 0xbd, 0x54, 0x67, 0x8c, 0x7f};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varn-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path write(const char* name, std::string_view content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  std::filesystem::path dir;
};

using MachineIdSource = TempDir;

TEST_F(MachineIdSource, DerivesTheApplicationIdFromTheFile) {
  MachineIdDeviceIdSource source(kExampleApp, write("machine-id", "0123456789abcdef0123456789abcdef\n"));
  auto id = source.read_device_id();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "04044370-0008-4c2c-ac49-e1552b06cb3d");
  EXPECT_EQ(source.read_device_id().value(), *id) << "stable across reads";
}

TEST_F(MachineIdSource, DescribesWhatWentWrong) {
  const struct {
    const char* file;  // nullptr: no file
    const char* content;
    const char* expected;  // part of the error
  } cases[] = {
      {nullptr, "", "(os error 2)"},
      {"empty", "", "not a machine id"},
      {"uninitialized", "uninitialized\n", "not a machine id"},
      {"zero", "00000000000000000000000000000000\n", "not initialised"},
      {"long", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789\n", "not a machine id"},
  };
  for (const auto& c : cases) {
    const auto path = c.file != nullptr ? write(c.file, c.content) : dir / "missing";
    auto id = MachineIdDeviceIdSource(kExampleApp, path).read_device_id();
    ASSERT_FALSE(id.ok()) << path;
    EXPECT_NE(id.error().find(path.string()), std::string::npos) << id.error();
    EXPECT_NE(id.error().find(c.expected), std::string::npos) << id.error();
  }
  auto directory = MachineIdDeviceIdSource(kExampleApp, dir).read_device_id();
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.error().find("(os error 21)"), std::string::npos) << directory.error();
}

TEST(SystemDeviceId, IsAGuidAndNeverTheRawMachineId) {
  std::ifstream file("/etc/machine-id");
  std::string raw;
  if (!std::getline(file, raw)) GTEST_SKIP() << "this machine has no /etc/machine-id";
  auto id = make_device_id_source(kExampleApp)->read_device_id();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  std::string digits = *id;
  std::erase(digits, '-');
  EXPECT_NE(digits, raw);
}

TEST(ErrnoText, WritesTheMessageAndTheDecimalCode) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(errno_text(EACCES), "Permission denied (os error 13)");
}

// setenv only touches this test's own process: ctest runs every case in a process of its own.
TEST(XdgKnownFolders, FollowTheEnvironment) {
  setenv("HOME", "/home/ada", 1);
  unsetenv("XDG_STATE_HOME");
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  auto folders = make_known_folders();
  EXPECT_EQ(folders->local_app_data().value(), "/home/ada/.local/state");
  EXPECT_EQ(folders->roaming_app_data().value(), "/srv/data");
  EXPECT_EQ(app_log_dir(*folders, "com.plovanti.client").value(), "/home/ada/.local/state/com.plovanti.client/logs");
  EXPECT_EQ(app_data_dir(*folders, "com.plovanti.client").value(), "/srv/data/com.plovanti.client");
}

TEST(XdgKnownFolders, FallBackToThePasswdEntryWithoutHome) {
  unsetenv("HOME");
  unsetenv("XDG_STATE_HOME");
  auto local = make_known_folders()->local_app_data();
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_TRUE(local->is_absolute());
  EXPECT_EQ(local->filename(), "state");
}

}  // namespace
}  // namespace base::os
