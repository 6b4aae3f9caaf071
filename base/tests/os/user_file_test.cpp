// Files in the user's folders, against real files in a temporary folder.
#include "base/os/user_file.hpp"

#include "base/tests/os/fifo_support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace base::os {
namespace {

namespace fs = std::filesystem;
using Access = UserFile::Access;

// Each test gets its own folder in the temp directory, named with two random numbers so runs side
// by side do not collide; removal uses an error_code so a failed cleanup cannot throw from the
// destructor.
class UserFileTest : public ::testing::Test {
 protected:
  UserFileTest() {
    std::random_device random;
    dir = fs::temp_directory_path() / ("varn-user-file-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir);
  }
  ~UserFileTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps the bytes exact on Windows; the temporary stream is closed at the end of the
  // statement, before the path is returned.
  fs::path write(const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Directory order is unspecified, so the names are sorted before comparing.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir;
};

// The inner blocks close the read and append handles before the file is checked. After the append
// the file is 5 bytes, so `read_all(4)` must fail rather than return 4 bytes: its argument is a
// limit, not a count.
TEST_F(UserFileTest, RegularFilesOpenForEachAccess) {
  const auto file = write("a.txt", "abc");
  {
    auto read = UserFile::open(file, Access::Read);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size().value_or(0), 3u);
    EXPECT_EQ(read->read_all(3).value_or("?"), "abc");
  }
  {
    auto appended = UserFile::open(file, Access::Append);
    ASSERT_TRUE(appended) << appended.error();
    std::uint64_t written = 0;
    ASSERT_TRUE(appended->write_all("de", written));
    EXPECT_EQ(written, 2u);
  }
  EXPECT_EQ(read(file), "abcde");
  auto small = UserFile::open(file, Access::Read);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->read_all(4)) << "past the limit";

  auto created = UserFile::open(dir / "new.txt", Access::Append);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "new.txt"));
  EXPECT_FALSE(UserFile::open(file, Access::CreateNew)) << "the name is taken";
  EXPECT_FALSE(UserFile::open(dir / "missing.txt", Access::Read));
}

TEST_F(UserFileTest, AFolderIsNoFileForAnyAccess) {
  fs::create_directories(dir / "folder");
  for (Access access : {Access::Read, Access::Append, Access::CreateNew}) {
    EXPECT_FALSE(UserFile::open(dir / "folder", access)) << static_cast<int>(access);
  }
}

// The third content is shorter than the second, so any leftover tail would show. Seeing only
// "cache.json" in the folder shows no temporary file was left beside it.
TEST_F(UserFileTest, ReplacingWritesANewWholeFileAndLeavesNothingBeside) {
  const auto target = dir / "cache.json";
  ASSERT_TRUE(replace_user_file(target, "first"));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(replace_user_file(target, "second, longer"));
  EXPECT_EQ(read(target), "second, longer");
  ASSERT_TRUE(replace_user_file(target, "3"));
  EXPECT_EQ(read(target), "3") << "no tail of the longer content";
  EXPECT_EQ(names(), std::vector<std::string>{"cache.json"});
}

// A failed replace must leave the test folder empty: no temporary file and no created subfolder.
TEST_F(UserFileTest, ReplacingFailsCleanlyWhenTheFolderIsMissing) {
  EXPECT_FALSE(replace_user_file(dir / "missing" / "cache.json", "x"));
  EXPECT_TRUE(names().empty());
}

// The name is "." + filename + "." + 16 characters + ".tmp". Here the prefix is 24 characters, so
// 24 + 16 + 4 = 44. Two calls must differ.
TEST(TemporaryName, HiddenBesideTheFileAndFreshEachTime) {
  const fs::path path = fs::path("folder") / "mdm-client-config.json";
  auto a = temporary_name_beside(path);
  auto b = temporary_name_beside(path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), path.parent_path());
  const std::string name = a->filename().string();
  EXPECT_TRUE(name.starts_with(".mdm-client-config.json.")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  EXPECT_EQ(name.size(), std::string(".mdm-client-config.json.").size() + 16 + 4) << name;
  EXPECT_NE(*a, *b);
}

#ifndef _WIN32
// Each open runs inside `returns_without_blocking`, given the fifo's path, so a FIFO or device
// that would block fails the test instead of hanging it.
TEST_F(UserFileTest, LinksAndSpecialFilesAreRefusedWithoutBlocking) {
  const auto target = write("target.txt", "secret");
  fs::create_symlink(target, dir / "link");
  fs::create_symlink(dir / "missing-target", dir / "dangling");
  fs::create_symlink("/dev/zero", dir / "device");
  test::make_fifo(dir / "fifo");
  struct Case {
    const char* name;
    Access access;
  };
  const Case cases[] = {
      {"link", Access::Read},     {"link", Access::Append},     {"link", Access::CreateNew},
      {"dangling", Access::Read}, {"dangling", Access::Append}, {"dangling", Access::CreateNew},
      {"device", Access::Read},   {"device", Access::Append},   {"fifo", Access::Read},
      {"fifo", Access::Append},   {"fifo", Access::CreateNew},
  };
  for (const auto& c : cases) {
    bool opened = false;
    const bool returned = test::returns_without_blocking(dir / "fifo", [&] {
      auto file = UserFile::open(dir / c.name, c.access);
      opened = file.ok();
      // If the open wrongly succeeds, a read and a write are still tried, so blocking I/O is
      // caught as well.
      if (file) {
        std::uint64_t written = 0;
        (void)file->read_all(16);
        (void)file->write_all("x", written);
      }
    });
    EXPECT_TRUE(returned) << c.name << " access " << static_cast<int>(c.access) << " blocked";
    EXPECT_FALSE(opened) << c.name << " access " << static_cast<int>(c.access);
  }
  // The link's target keeps its content, and nothing is created through the dangling link.
  EXPECT_EQ(read(target), "secret");
  EXPECT_FALSE(fs::exists(dir / "missing-target")) << "nothing created through the dangling link";
}

// `replace_user_file` puts a regular file where the link was and leaves the target untouched.
TEST_F(UserFileTest, ReplacingALinkReplacesTheLinkNotItsTarget) {
  const auto target = write("elsewhere.txt", "keep me");
  fs::create_symlink(target, dir / "cache.json");
  ASSERT_TRUE(replace_user_file(dir / "cache.json", "new"));
  EXPECT_FALSE(fs::is_symlink(dir / "cache.json"));
  EXPECT_EQ(read(dir / "cache.json"), "new");
  EXPECT_EQ(read(target), "keep me");
}
#else
// Making a link may need rights the runner lacks, so the test is skipped when creation fails.
TEST_F(UserFileTest, ASymbolicLinkIsRefusedAndReplacedRatherThanFollowed) {
  const auto target = write("target.txt", "keep");
  const auto link = dir / "link.txt";
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine makes a Unix link that it does not show as a reparse point, and follows it.
    GTEST_SKIP() << "the link is not shown as a reparse point here";
  }
  for (Access access : {Access::Read, Access::Append, Access::CreateNew}) {
    EXPECT_FALSE(UserFile::open(link, access)) << static_cast<int>(access);
  }
  ASSERT_TRUE(replace_user_file(link, "new"));
  EXPECT_EQ(read(target), "keep");
  EXPECT_EQ(read(link), "new");
}
#endif

}  // namespace
}  // namespace base::os
