#include "base/logging/log_file.hpp"

#include "base/tests/logging/log_test_support.hpp"
#include "base/tests/os/fifo_support.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace base::log {
namespace {

using test::example_time;
using test::file_names;
using test::FlakyFileSystem;
using test::ManualTime;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kCurrent = "plovanti-varn.log";
constexpr const char* kRotatedAtExample = "plovanti-varn_2026-03-05_08-04-09.log";

class RotatingLogFileTest : public ::testing::Test {
 protected:
  LogConfig config(std::uint64_t limit = kMaxLogFileSize) const {
    LogConfig c;
    c.log_dir = dir_.path();
    c.file_stem = "plovanti-varn";
    c.max_file_size = limit;
    return c;
  }
  std::unique_ptr<RotatingLogFile> open(const LogConfig& c, std::shared_ptr<LogFileSystem> fs = nullptr) {
    auto opened = RotatingLogFile::open(c, fs ? fs : native_log_file_system(), time_.source(),
                                        [this](std::string_view text) { problems_.emplace_back(text); });
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  std::filesystem::path at(const std::string& name) const { return dir_.path() / name; }
  void write(RotatingLogFile& log, const std::string& line) {
    auto written = log.write_line(line);
    EXPECT_TRUE(written.ok()) << written.error();
  }

  TempDir dir_;
  ManualTime time_{example_time()};
  std::vector<std::string> problems_;
};

TEST(RotatedFileKey, RecognisesOnlyRotatedNames) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"plovanti-varn_2026-03-05_08-04-09.log", "2026-03-05_08-04-09"},
      {"plovanti-varn_anything.log", "anything"},
      {"plovanti-varn_.log", ""},
      {"plovanti-varn.log", std::nullopt},
      {"plovanti-varn_2026-03-05_08-04-09.log.bak", std::nullopt},
      {"plovanti-varnX_1.log", std::nullopt},
      {"other_1.log", std::nullopt},
      {"plovanti-varn_1.LOG", std::nullopt},
      {"plovanti-varn_", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(rotated_file_key("plovanti-varn", name), key) << name;
}

TEST_F(RotatingLogFileTest, CreatesTheDirectoryAndAppendsToAnExistingFile) {
  LogConfig c = config();
  c.log_dir = dir_.path() / "com.plovanti.client" / "logs";
  std::filesystem::create_directories(c.log_dir);
  write_file(c.log_dir / kCurrent, "old\n");
  auto log = open(c);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 4u);
  write(*log, "new\n");
  EXPECT_EQ(read_file(c.log_dir / kCurrent), "old\nnew\n");
}

TEST_F(RotatingLogFileTest, RecordThatWouldExceedTheLimitGoesIntoANewFile) {
  // Ten bytes short of the real limit: a ten-byte record fits exactly, one more byte does not.
  std::filesystem::resize_file((write_file(at(kCurrent), ""), at(kCurrent)), kMaxLogFileSize - 10);
  auto log = open(config());
  ASSERT_TRUE(log);
  write(*log, "123456789\n");
  EXPECT_EQ(std::filesystem::file_size(at(kCurrent)), kMaxLogFileSize);
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent));

  write(*log, "next\n");
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent, kRotatedAtExample));
  EXPECT_EQ(read_file(at(kCurrent)), "next\n");
  EXPECT_EQ(std::filesystem::file_size(at(kRotatedAtExample)), kMaxLogFileSize);
  EXPECT_TRUE(read_file(at(kRotatedAtExample)).ends_with("123456789\n"));
  EXPECT_EQ(log->size(), 5u);
}

TEST_F(RotatingLogFileTest, RecordLargerThanTheLimitStaysInAnEmptyFile) {
  auto log = open(config(16));
  ASSERT_TRUE(log);
  const std::string big(100, 'x');
  write(*log, big + "\n");
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent));
  EXPECT_EQ(read_file(at(kCurrent)), big + "\n");
  write(*log, "small\n");
  EXPECT_EQ(read_file(at(kRotatedAtExample)), big + "\n");
  EXPECT_EQ(read_file(at(kCurrent)), "small\n");
}

TEST_F(RotatingLogFileTest, FileAtTheLimitAtStartIsRotatedBeforeTheFirstRecord) {
  write_file(at(kCurrent), std::string(16, 'o'));
  auto log = open(config(16));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(read_file(at(kRotatedAtExample)), std::string(16, 'o'));
  EXPECT_EQ(read_file(at(kCurrent)), "");
}

TEST_F(RotatingLogFileTest, SixRotatedFilesAtStartLoseTheOldestBeforeTheFirstRecord) {
  const char* rotated[] = {"plovanti-varn_2026-01-03_00-00-00.log", "plovanti-varn_2025-12-31_23-59-59.log",
                           "plovanti-varn_2026-01-01_10-00-00.log", "plovanti-varn_2026-01-02_00-00-00.log",
                           "plovanti-varn_2026-01-01_09-59-59.log", "plovanti-varn_2026-01-04_00-00-00.log"};
  for (const char* name : rotated) write_file(at(name), name);
  // Not rotated files: never counted, never deleted.
  const char* others[] = {"plovanti-varn_2000-01-01_00-00-00.log.bak", "plovanti-varn.txt", "other_2000.log"};
  for (const char* name : others) write_file(at(name), "keep");

  auto log = open(config());
  ASSERT_TRUE(log);
  EXPECT_THAT(file_names(dir_.path()),
              ElementsAre("other_2000.log", kCurrent, "plovanti-varn.txt", "plovanti-varn_2000-01-01_00-00-00.log.bak",
                          "plovanti-varn_2026-01-01_09-59-59.log", "plovanti-varn_2026-01-01_10-00-00.log",
                          "plovanti-varn_2026-01-02_00-00-00.log", "plovanti-varn_2026-01-03_00-00-00.log",
                          "plovanti-varn_2026-01-04_00-00-00.log"));
  EXPECT_EQ(read_file(at(kCurrent)), "");
}

TEST_F(RotatingLogFileTest, RotationKeepsFiveRotatedFilesChosenByKeyOrder) {
  // Plain byte order of the keys: "Z" sorts before "a".
  for (const char* key : {"a", "Z", "b", "c", "d"}) write_file(at(std::string("plovanti-varn_") + key + ".log"), key);
  auto log = open(config(8));
  ASSERT_TRUE(log);
  write(*log, "first\n");
  write(*log, "second\n");
  EXPECT_THAT(file_names(dir_.path()),
              ElementsAre(kCurrent, kRotatedAtExample, "plovanti-varn_a.log", "plovanti-varn_b.log",
                          "plovanti-varn_c.log", "plovanti-varn_d.log"));
}

TEST_F(RotatingLogFileTest, RotationsWithinOneSecondMoveEarlierFilesAsideWithoutLosingAny) {
  auto log = open(config(4));
  ASSERT_TRUE(log);
  for (const char* line : {"one\n", "two\n", "three\n", "four\n"}) write(*log, line);
  // Three rotations in one second: the name collides twice; the file in the way moves to the first
  // free name with ".bak" appended, once or again.
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent, kRotatedAtExample, std::string(kRotatedAtExample) + ".bak",
                                                   std::string(kRotatedAtExample) + ".bak.bak"));
  EXPECT_EQ(read_file(at(std::string(kRotatedAtExample) + ".bak")), "one\n");
  EXPECT_EQ(read_file(at(std::string(kRotatedAtExample) + ".bak.bak")), "two\n");
  EXPECT_EQ(read_file(at(kRotatedAtExample)), "three\n");
  EXPECT_EQ(read_file(at(kCurrent)), "four\n");
}

TEST_F(RotatingLogFileTest, FailedRotationKeepsAppendingAndRetriesAMinuteLater) {
  auto fs = std::make_shared<FlakyFileSystem>();
  auto log = open(config(4), fs);
  ASSERT_TRUE(log);
  write(*log, "one\n");
  fs->failing_renames = 1;
  write(*log, "two\n");
  write(*log, "three\n");
  EXPECT_EQ(fs->rename_calls, 1);  // no attempt per record while the retry waits
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_THAT(problems_[0], HasSubstr("rename refused"));
  EXPECT_EQ(read_file(at(kCurrent)), "one\ntwo\nthree\n");

  time_.advance(std::chrono::seconds(60));
  write(*log, "four\n");
  EXPECT_EQ(read_file(at("plovanti-varn_2026-03-05_08-05-09.log")), "one\ntwo\nthree\n");
  EXPECT_EQ(read_file(at(kCurrent)), "four\n");
}

TEST_F(RotatingLogFileTest, RenamedFileKeepsRecordsUntilANewOneCanBeOpened) {
  auto fs = std::make_shared<FlakyFileSystem>();
  auto log = open(config(4), fs);
  ASSERT_TRUE(log);
  write(*log, "one\n");
  fs->failing_opens = 1;
  write(*log, "two\n");
  EXPECT_EQ(read_file(at(kRotatedAtExample)), "one\ntwo\n");
  EXPECT_FALSE(std::filesystem::exists(at(kCurrent)));

  time_.advance(std::chrono::seconds(60));
  write(*log, "three\n");
  EXPECT_EQ(fs->rename_calls, 1);  // the file was renamed once; the retry only opens
  EXPECT_EQ(read_file(at(kRotatedAtExample)), "one\ntwo\n");
  EXPECT_EQ(read_file(at(kCurrent)), "three\n");
}

#ifndef _WIN32
// A deleted file would swallow every record until the next rotation: within a second of the
// deletion the records go to a new file at the path, and never sooner than once a second.
TEST_F(RotatingLogFileTest, ADeletedFileIsFollowedToTheNewOneWithinASecond) {
  auto log = open(config());
  ASSERT_TRUE(log);
  write(*log, "one\n");
  std::filesystem::remove(at(kCurrent));
  write(*log, "lost\n");  // the same second: not looked at yet
  EXPECT_FALSE(std::filesystem::exists(at(kCurrent)));
  time_.advance(std::chrono::seconds(1));
  write(*log, "two\n");
  write(*log, "three\n");
  EXPECT_EQ(read_file(at(kCurrent)), "two\nthree\n");
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent));
  EXPECT_TRUE(problems_.empty());
}

// Another launch that found the file deleted made a new, empty one: it is written to, and a
// rotation never renames it into an empty rotated file, before or after the check.
TEST_F(RotatingLogFileTest, AnotherLaunchsNewFileIsWrittenToNotRotatedAway) {
  for (const bool check_due : {false, true}) {
    SCOPED_TRACE(check_due ? "after the second's check" : "within the second");
    auto log = open(config(8));
    ASSERT_TRUE(log);
    write(*log, "one\n");
    std::filesystem::remove(at(kCurrent));
    auto second_launch = open(config(8));
    ASSERT_TRUE(second_launch);
    if (check_due) time_.advance(std::chrono::seconds(1));
    write(*log, "two22\n");  // would take the first file over the limit
    EXPECT_EQ(read_file(at(kCurrent)), "two22\n");
    EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent));
    std::filesystem::remove(at(kCurrent));
    time_.advance(std::chrono::seconds(1));
  }
}
#endif

TEST_F(RotatingLogFileTest, StartFailsWhenTheFileCannotBeSetUp) {
  struct Case {
    const char* what;
    std::function<void(LogConfig&, FlakyFileSystem&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"directory path runs through a file",
       [](LogConfig& c, FlakyFileSystem&) {
         write_file(c.log_dir / "file", "");
         c.log_dir = c.log_dir / "file" / "logs";
       },
       "cannot create the log directory"},
      {"log file name is a directory",
       [](LogConfig& c, FlakyFileSystem&) { std::filesystem::create_directories(c.log_dir / kCurrent); },
       "cannot open the log file"},
      {"full file cannot be rotated",
       [](LogConfig& c, FlakyFileSystem& fs) {
         write_file(c.log_dir / kCurrent, std::string(c.max_file_size, 'x'));
         fs.failing_renames = 1;
       },
       "cannot rotate the log file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogConfig cfg = config(8);
    cfg.log_dir = dir.path();
    auto fs = std::make_shared<FlakyFileSystem>();
    c.arrange(cfg, *fs);
    auto opened = RotatingLogFile::open(cfg, fs, time_.source(), [](std::string_view) {});
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_THAT(opened.error(), HasSubstr(c.message)) << c.what;
  }
}

#ifndef _WIN32
TEST_F(RotatingLogFileTest, StartFailsOnALinkOrFifoInPlaceOfTheFileWithoutTouchingIt) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& dir)> arrange;
    const char* other_after;  // what other.txt holds afterwards; null: it does not exist
  };
  const Case cases[] = {
      {"a link to another file",
       [](const std::filesystem::path& dir) {
         write_file(dir / "other.txt", "keep");
         std::filesystem::create_symlink(dir / "other.txt", dir / kCurrent);
       },
       "keep"},
      {"a link to nothing yet",
       [](const std::filesystem::path& dir) { std::filesystem::create_symlink(dir / "other.txt", dir / kCurrent); },
       nullptr},
      {"a link to a device",
       [](const std::filesystem::path& dir) { std::filesystem::create_symlink("/dev/null", dir / kCurrent); }, nullptr},
      {"a FIFO", [](const std::filesystem::path& dir) { base::test::make_fifo(dir / kCurrent); }, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.arrange(dir.path());
    LogConfig cfg = config();
    cfg.log_dir = dir.path();
    std::optional<Result<std::unique_ptr<RotatingLogFile>>> opened;
    const bool returned = base::test::returns_without_blocking(dir.path() / kCurrent, [&] {
      opened.emplace(RotatingLogFile::open(cfg, native_log_file_system(), time_.source(), [](std::string_view) {}));
    });
    EXPECT_TRUE(returned) << c.what << ": start-up blocked";
    ASSERT_TRUE(opened) << c.what;
    ASSERT_FALSE(opened->ok()) << c.what;
    EXPECT_THAT(opened->error(), HasSubstr("cannot open the log file")) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "other.txt"), c.other_after != nullptr) << c.what;
    if (c.other_after != nullptr) {
      EXPECT_EQ(read_file(dir.path() / "other.txt"), c.other_after) << c.what;
    }
  }
}

// The folder is held open: swapped for a link to another folder while the program runs, it
// keeps every record, rotation and new file, and nothing reaches the folder the link names.
TEST_F(RotatingLogFileTest, ALogFolderSwappedForALinkKeepsItsRecordsWhereTheyWere) {
  TempDir base;
  const auto logs = base.path() / "app" / "logs";
  LogConfig cfg = config(16);
  cfg.log_dir = logs;
  auto log = open(cfg, native_log_file_system(base.path()));
  ASSERT_TRUE(log);
  write(*log, "before\n");
  TempDir other;
  std::filesystem::rename(logs, base.path() / "app" / "moved");
  std::filesystem::create_symlink(other.path(), logs);
  time_.advance(std::chrono::seconds(1));
  write(*log, "after-1\n");
  time_.advance(std::chrono::seconds(1));
  write(*log, "after-2 rotates\n");
  std::filesystem::remove(base.path() / "app" / "moved" / kCurrent);  // a new file is made, also there
  time_.advance(std::chrono::seconds(1));
  write(*log, "after-3\n");
  EXPECT_THAT(file_names(other.path()), ElementsAre()) << "records went through the link";
  EXPECT_EQ(read_file(base.path() / "app" / "moved" / kCurrent), "after-3\n");
  EXPECT_EQ(file_names(base.path() / "app" / "moved").size(), 2u);
  EXPECT_TRUE(problems_.empty()) << problems_.front();
}

// Links and other users' folders below the user's own folder are refused, at start, with why.
TEST_F(RotatingLogFileTest, StartRefusesALinkedOrForeignLogFolderOrFile) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;  // to give a folder or file to another user
    std::function<void(const std::filesystem::path& base, const std::filesystem::path& elsewhere)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"the application's folder is a link", false,
       [](const auto& base, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, base / "app"); },
       "app is a symbolic link"},
      {"the logs folder is a link", false,
       [](const auto& base, const auto& elsewhere) {
         std::filesystem::create_directory(base / "app");
         std::filesystem::create_symlink(elsewhere, base / "app" / "logs");
       },
       "logs is a symbolic link"},
      {"the logs folder is another user's", true,
       [](const auto& base, const auto&) {
         std::filesystem::create_directories(base / "app" / "logs");
         ASSERT_EQ(::chown((base / "app" / "logs").c_str(), 65534, 65534), 0);
       },
       "the log folder belongs to another user (uid 65534)"},
      {"the log file is another user's", true,
       [](const auto& base, const auto&) {
         std::filesystem::create_directories(base / "app" / "logs");
         write_file(base / "app" / "logs" / kCurrent, "theirs\n");
         ASSERT_EQ(::chown((base / "app" / "logs" / kCurrent).c_str(), 65534, 65534), 0);
       },
       "the log file belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    TempDir base, elsewhere;
    c.arrange(base.path(), elsewhere.path());
    LogConfig cfg = config();
    cfg.log_dir = base.path() / "app" / "logs";
    auto opened = RotatingLogFile::open(cfg, native_log_file_system(base.path()), time_.source(),
                                        [](std::string_view) {});
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr(c.message));
    EXPECT_THAT(file_names(elsewhere.path()), ElementsAre());
  }
}
#endif

}  // namespace
}  // namespace base::log
