// While the program writes its log file, other programs can open and read it, and can rename
// or delete it; the program's own rotation still works while a reader holds the file open.
#include "base/logging/log_file.hpp"

#include "base/tests/logging/log_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace base::log {
namespace {

using test::example_time;
using test::file_names;
using test::ManualTime;
using test::read_file;
using test::TempDir;
using ::testing::ElementsAre;

constexpr const char* kCurrent = "plovanti-varn.log";
constexpr const char* kRotatedAtExample = "plovanti-varn_2026-03-05_08-04-09.log";

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

HANDLE open_other(const std::filesystem::path& file, DWORD access, DWORD share) {
  return CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_all(HANDLE h) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

class LogFileSharingTest : public ::testing::Test {
 protected:
  std::unique_ptr<RotatingLogFile> open(std::uint64_t limit = kMaxLogFileSize) {
    LogConfig c;
    c.log_dir = dir_.path();
    c.file_stem = "plovanti-varn";
    c.max_file_size = limit;
    auto opened = RotatingLogFile::open(c, native_log_file_system(), time_.source(), [](std::string_view) {});
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  std::filesystem::path at(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  ManualTime time_{example_time()};
};

TEST_F(LogFileSharingTest, OtherProgramsReadWhileItIsWritten) {
  auto log = open();
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_line("first\n"));

  // A viewer that shares reading and writing (and one that also allows deleting).
  for (DWORD share :
       {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    Handle reader(open_other(at(kCurrent), GENERIC_READ, share));
    ASSERT_TRUE(reader.ok()) << "share " << share << ", error " << GetLastError();
    EXPECT_EQ(read_all(reader.h), "first\n");
  }
  // A second writer is let in too.
  Handle writer(open_other(at(kCurrent), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_TRUE(writer.ok()) << GetLastError();

  Handle reader(open_other(at(kCurrent), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(log->write_line("second\n"));
  EXPECT_EQ(read_all(reader.h), "first\nsecond\n");
}

TEST_F(LogFileSharingTest, OthersMayRenameOrDeleteTheOpenFile) {
  auto log = open();
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_line("before\n"));
  ASSERT_TRUE(MoveFileExW(at(kCurrent).c_str(), at("moved.log").c_str(), 0)) << GetLastError();
  // The open file moved with its name; the program writes on into it.
  ASSERT_TRUE(log->write_line("after\n"));
  EXPECT_EQ(read_file(at("moved.log")), "before\nafter\n");

  EXPECT_TRUE(DeleteFileW(at("moved.log").c_str())) << GetLastError();
  EXPECT_TRUE(log->write_line("still running\n"));
}

TEST_F(LogFileSharingTest, RotationWorksWhileAViewerHoldsTheFileOpen) {
  auto log = open(16);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_line("0123456789\n"));
  Handle viewer(open_other(at(kCurrent), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  ASSERT_TRUE(viewer.ok());
  ASSERT_TRUE(log->write_line("next line\n"));
  EXPECT_THAT(file_names(dir_.path()), ElementsAre(kCurrent, kRotatedAtExample));
  EXPECT_EQ(read_file(at(kCurrent)), "next line\n");
  EXPECT_EQ(read_all(viewer.h), "0123456789\n");  // the viewer keeps the rotated file
}

}  // namespace
}  // namespace base::log
