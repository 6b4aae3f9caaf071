// The Windows adapters against the real system calls, run under Wine.
#include "base/os/app_folders.hpp"
#include "base/os/device_id.hpp"
#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/program_windows.hpp"
#include "base/os/platform/registry_windows.hpp"
#include "base/os/platform/text_windows.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

namespace base::os {
namespace {

// The size check comes first so the substr start can never wrap below zero.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Each known code gives the system message, stripped of line breaks, followed by " (os error N)"
// in decimal. An unknown code gives only "os error 805306367", the decimal form of 0x2FFFFFFF.
TEST(Win32ErrorText, CarriesTheSystemMessageAndTheDecimalCode) {
  for (std::uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA}) {
    const std::string text = win32_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    EXPECT_TRUE(ends_with(text, suffix)) << text;
    EXPECT_GT(text.size(), suffix.size()) << "no system message for " << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(win32_error_text(0x2FFFFFFF), "os error 805306367");
}

// `last_win32_error` takes the thread's last error; ERROR_ACCESS_DENIED is 5.
TEST(Win32ErrorText, ReadsTheThreadsLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  const OsError error = last_win32_error();
  EXPECT_EQ(error.code, 5u);
  EXPECT_TRUE(ends_with(error.text, " (os error 5)")) << error.text;
}

// A known HRESULT may come bare or after its message; an unknown one gives only eight upper-case
// hex digits after 0x.
TEST(HresultText, CarriesTheCodeInUpperCaseHex) {
  const std::string known = hresult_text(static_cast<std::int32_t>(0x80070005));  // E_ACCESSDENIED
  EXPECT_TRUE(known == "0x80070005" || ends_with(known, " (0x80070005)")) << known;
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0xA00F1234)), "0xA00F1234");
}

// A key of the test's own under HKEY_CURRENT_USER, removed again afterwards.
class RealRegistry : public ::testing::Test {
 protected:
  // The key includes the process id, so test processes running side by side never share values.
  void SetUp() override {
    key = "Software\\plovanti-varn-tests\\" + std::to_string(GetCurrentProcessId());
    wkey = wide(key);
  }
  void TearDown() override {
    // Only this process's key: other test processes run beside this one.
    RegDeleteTreeW(HKEY_CURRENT_USER, wkey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\plovanti-varn-tests");  // fails while others still use it
  }
  // A failed ASSERT here returns only from `put`, not from the test.
  void put(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wkey.c_str(), name, type, data, size), ERROR_SUCCESS);
  }
  std::string key;
  std::wstring wkey;
  std::unique_ptr<Registry> registry = make_registry();
};

// `sizeof text` counts the terminating null. The name is read as "authmode", so the value is found
// whatever the case. The 1000-byte pattern i*31+7, cut to a byte, shows any truncation or reorder.
TEST_F(RealRegistry, ReadsTextAndValuesLargerThanTheFirstBuffer) {
  const wchar_t text[] = L"company";
  put(L"AuthMode", REG_SZ, text, sizeof text);
  std::vector<std::uint8_t> blob(1000);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
  put(L"EDID", REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));

  auto mode = registry->read_value(RegistryHive::CurrentUser, key, "authmode");
  ASSERT_TRUE(mode.ok()) << mode.error().text;
  EXPECT_EQ(mode->type, kRegSz);
  EXPECT_EQ(registry_text(mode->data), "company");

  auto edid = registry->read_value(RegistryHive::CurrentUser, key, "EDID");
  ASSERT_TRUE(edid.ok()) << edid.error().text;
  EXPECT_EQ(edid->type, kRegBinary);
  EXPECT_EQ(edid->data, blob);
}

TEST_F(RealRegistry, ReportsAMissingKeyOrValue) {
  const wchar_t text[] = L"x";
  put(L"Present", REG_SZ, text, sizeof text);
  // One case names a missing subkey, the other a missing value in a key that exists. Both must
  // give kErrorFileNotFound with " (os error 2)".
  for (const std::string& missing_key : {key + "\\Absent", key}) {
    auto value = registry->read_value(RegistryHive::CurrentUser, missing_key,
                                      missing_key == key ? "Absent" : "Present");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().code, kErrorFileNotFound);
    EXPECT_TRUE(ends_with(value.error().text, " (os error 2)")) << value.error().text;
  }
}

// GetModuleFileNameW returns the number of characters copied, which trims the 32768-character
// buffer to the path.
TEST(ProgramFile, IsThisTestProgramsFullPath) {
  auto file = program_file();
  ASSERT_TRUE(file) << file.error();
  std::wstring expected(32768, L'\0');
  expected.resize(GetModuleFileNameW(nullptr, expected.data(), static_cast<DWORD>(expected.size())));
  EXPECT_EQ(*file, expected);
  EXPECT_TRUE(ends_with(narrow(*file), "platform_windows_test.exe")) << narrow(*file);
}

// Two separate sources must both read the same GUID, in 8-4-4-4-12 hex form.
TEST(RealDeviceId, IsTheMachineGuid) {
  auto first = make_device_id_source({})->read_device_id();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")))
      << *first;
  EXPECT_EQ(make_device_id_source({})->read_device_id().value(), *first);
}

// The log folder is built under the local folder as <app id>\logs, and the string check confirms
// Windows backslash separators.
TEST(RealKnownFolders, ResolveToTwoExistingFolders) {
  auto folders = make_known_folders();
  auto local = folders->local_app_data();
  auto roaming = folders->roaming_app_data();
  ASSERT_TRUE(local.ok()) << local.error();
  ASSERT_TRUE(roaming.ok()) << roaming.error();
  EXPECT_TRUE(local->is_absolute() && std::filesystem::is_directory(*local)) << local->string();
  EXPECT_TRUE(roaming->is_absolute() && std::filesystem::is_directory(*roaming)) << roaming->string();
  EXPECT_NE(*local, *roaming);
  auto logs = app_log_dir(*folders, "com.plovanti.client");
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, *local / "com.plovanti.client" / "logs");
  EXPECT_TRUE(ends_with(logs->string(), "\\com.plovanti.client\\logs")) << logs->string();
}

}  // namespace
}  // namespace base::os
