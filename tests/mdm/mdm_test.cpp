// Managed-device pieces that need no service: policy decoding and sources, the cache file,
// the helper's command line, and the helper runner over a real child process.
#include "mdm/broker_helper.hpp"
#include "mdm/client_config.hpp"
#include "mdm/policy.hpp"
#include "text/utf.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::mdm {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

struct TempDir {
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("varn-mdm-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Policy, RegistryBytesAsATable) {
  using M = std::optional<MdmAuthMode>;
  const std::u16string long_user = std::u16string(300, u' ') + u"user";
  const std::pair<std::vector<std::uint8_t>, M> cases[] = {
      {utf16le(u"company"), MdmAuthMode::Company},
      {utf16le(u"  Company\t"), MdmAuthMode::Company},
      {utf16le(u"COMPANY"), MdmAuthMode::Company},
      {utf16le(u"user\u00a0"), MdmAuthMode::User},
      {utf16le(u"User"), MdmAuthMode::User},
      {utf16le(std::u16string_view(u"user\0x\0", 8)), MdmAuthMode::User},  // a multi-string: its first string
      {utf16le(long_user), MdmAuthMode::User},
      {utf16le(u"users"), std::nullopt},
      {utf16le(u"user company"), std::nullopt},
      {utf16le(u"\u0130user"), std::nullopt},  // only A-Z fold
      {{}, std::nullopt},
      {{0x01, 0x00, 0x00, 0x00}, std::nullopt},  // a DWORD
  };
  for (const auto& [bytes, mode] : cases) EXPECT_EQ(auth_mode_from_registry_bytes(bytes), mode);
  auto odd = utf16le(u"user");
  odd.push_back('x');
  EXPECT_EQ(auth_mode_from_registry_bytes(odd), MdmAuthMode::User);
  EXPECT_STREQ(auth_mode_text(MdmAuthMode::Company), "company");
}

#ifndef _WIN32
TEST(Policy, FileIsTrustedOnlyWhenOwnedAndNotWritableByOthers) {
  TempDir dir;
  const fs::path file = dir.path / "policy.json";
  const unsigned me = ::getuid();
  struct Case {
    const char* content;
    mode_t mode;
    unsigned owner;
    std::optional<MdmAuthMode> expected;
  };
  const Case cases[] = {
      {R"({"AuthMode":" Company "})", 0644, me, MdmAuthMode::Company},
      {R"({"AuthMode":"user","other":1})", 0600, me, MdmAuthMode::User},
      {R"({"AuthMode":"user"})", 0646, me, std::nullopt},      // anyone may write it
      {R"({"AuthMode":"user"})", 0644, me + 1, std::nullopt},  // someone else's file
      {R"({"AuthMode":"admin"})", 0644, me, std::nullopt},
      {R"({"AuthMode":1})", 0644, me, std::nullopt},
      {R"({})", 0644, me, std::nullopt},
      {"not json", 0644, me, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    ::chmod(file.c_str(), c.mode);
    EXPECT_EQ(FilePolicySource(file, c.owner).read(), c.expected) << c.content << " mode " << c.mode;
  }
  EXPECT_EQ(FilePolicySource(dir.path / "missing.json", me).read(), std::nullopt);
  EXPECT_EQ(FilePolicySource(dir.path, me).read(), std::nullopt);
}
#else
TEST(Policy, RegistryValueOfTheLocalMachine) {
  HKEY key = nullptr;
  const std::wstring path = L"SOFTWARE\\Policies\\Plovanti\\Varn";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [&](DWORD type, const std::vector<std::uint8_t>& data) {
    ASSERT_EQ(RegSetValueExW(key, L"AuthMode", 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  };
  const auto source = make_platform_policy_source();
  set(REG_SZ, utf16le(std::u16string(u" Company") + u'\0'));
  EXPECT_EQ(source->read(), MdmAuthMode::Company);
  set(REG_MULTI_SZ, utf16le(std::u16string(u"user\0x\0\0", 8)));
  EXPECT_EQ(source->read(), MdmAuthMode::User);
  set(REG_SZ, utf16le(std::u16string(400, u' ') + u"user"));  // past the first buffer
  EXPECT_EQ(source->read(), MdmAuthMode::User);
  set(REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(source->read(), std::nullopt);
  RegDeleteValueW(key, L"AuthMode");
  EXPECT_EQ(source->read(), std::nullopt);
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  EXPECT_EQ(source->read(), std::nullopt);
}
#endif

TEST(ClientConfig, WrittenFormIsExactAndReadBack) {
  TempDir dir;
  const fs::path file = dir.path / "a" / "b" / kClientConfigFile;  // missing levels are made
  ManualClock clock(UtcTime(std::chrono::seconds(1767225600) + std::chrono::milliseconds(900)));
  save_cached_client_config(file, "id \"q\" \\ \x01 é", clock);
  EXPECT_EQ(read_file(file),
            "{\n  \"microsoftClientId\": \"id \\\"q\\\" \\\\ \\u0001 é\",\n  \"fetchedAtUnix\": 1767225600\n}");
  auto loaded = load_cached_client_config(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->microsoftClientId, "id \"q\" \\ \x01 é");
  EXPECT_EQ(loaded->fetchedAtUnix, 1767225600u);
}

TEST(ClientConfig, ReadingAsATable) {
  TempDir dir;
  const fs::path file = dir.path / kClientConfigFile;
  const std::pair<const char*, bool> cases[] = {
      {R"({"microsoftClientId":"x","fetchedAtUnix":5})", true},
      {R"( {"fetchedAtUnix":5,"extra":[1],"microsoftClientId":"x"} )", true},
      {R"({"microsoftClientId":"x","fetchedAtUnix":"5"})", false},
      {R"({"microsoftClientId":"x","fetchedAtUnix":-1})", false},
      {R"({"microsoftClientId":"x","fetchedAtUnix":1.5})", false},
      {R"({"microsoftClientId":"x","fetchedAtUnix":18446744073709551616})", false},
      {R"({"microsoftClientId":"x","microsoftClientId":"y","fetchedAtUnix":5})", false},
      {R"({"microsoftClientId":"x"})", false},
      {R"({"microsoftClientId":"x","fetchedAtUnix":5} x)", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& [content, readable] : cases) {
    write_file(file, content);
    EXPECT_EQ(load_cached_client_config(file).has_value(), readable) << content;
  }
  EXPECT_FALSE(load_cached_client_config(dir.path / "missing.json"));
}

TEST(ClientConfig, FreshForLessThanADay) {
  const std::uint64_t now = 1767225600;
  const UtcTime at{std::chrono::seconds(now)};
  const std::tuple<std::string, std::uint64_t, UtcTime, bool> cases[] = {
      {"id", now - 86'399, at, true},
      {"id", now - 86'400, at, false},
      {"id", now + 1, at, true},                                      // from the future: age 0
      {"id", 5, UtcTime(std::chrono::seconds(-10)), true},           // clock before 1970
      {"", now, at, false},                                           // empty is never fresh
  };
  for (const auto& [id, fetched, clock, fresh] : cases) {
    EXPECT_EQ(is_fresh(CachedClientConfig{id, fetched}, clock), fresh) << id << " " << fetched;
  }
}

TEST(BrokerHelper, WindowsCommandLineQuoting) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"C:\\Program Files\\h.exe", "--client-id", "abc"}, "\"C:\\Program Files\\h.exe\" --client-id abc"},
      {{"h", ""}, "h \"\""},
      {{"h", "a b"}, "h \"a b\""},
      {{"h", "a\"b"}, "h \"a\\\"b\""},
      {{"h", "a\\\\b"}, "h a\\\\b"},
      {{"h", "a\\\"b c"}, "h \"a\\\\\\\"b c\""},
      {{"h", "end\\ x\\"}, "h \"end\\ x\\\\\""},
      {{"h", "x\" --evil \"y"}, "h \"x\\\" --evil \\\"y\""},
  };
  for (const auto& [argv, line] : cases) EXPECT_EQ(windows_command_line(argv), line);
}

TEST(BrokerHelper, LocatedBesideTheProgram) {
  TempDir dir;
  const auto exe = dir.path / "plovanti-varn";
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(exe)).error(),
            "MSAL broker helper not found at " + (dir.path / kBrokerHelperFile).string() +
                " — is the sidecar bundled?");
  write_file(dir.path / kBrokerHelperFile, "");
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(exe)).value(), dir.path / kBrokerHelperFile);
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(fs::path("plovanti-varn"))).error(),
            "could not resolve install directory for broker helper");
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(err("gone"))).error(), "current_exe failed: gone");
  EXPECT_TRUE(current_exe().ok());
}

Result<std::string> run_fake(const std::string& id, std::chrono::milliseconds limit = kBrokerHelperLimit) {
  BrokerHelperOptions options;
  options.limit = limit;
  options.locate = [] { return Result<fs::path>(fs::path(VARN_FAKE_BROKER_HELPER)); };
  return run_broker_helper(id, options);
}

TEST(BrokerHelper, OutcomesOfARealChildAsATable) {
  const std::string large_token(4 * 1024 * 1024, 't');
  const std::pair<std::string, Result<std::string>> cases[] = {
      {"tok-1", Result<std::string>("tok-1")},
      {"with space \"quote\" back\\slash\\", Result<std::string>("with space \"quote\" back\\slash\\")},
      {"--client-id", Result<std::string>("--client-id")},
      {"fail-message", err("MSAL broker helper failed: helper refused")},
      {"fail-silent", err("MSAL broker helper failed: ")},
      {"empty-token", Result<std::string>("")},
      {"large", Result<std::string>(large_token)},
  };
  for (const auto& [id, expected] : cases) {
    auto got = run_fake(id);
    ASSERT_EQ(got.ok(), expected.ok()) << id << ": " << (got ? "token" : got.error());
    if (got) EXPECT_TRUE(*got == *expected) << id;
    else EXPECT_EQ(got.error(), expected.error());
  }
  for (const char* id : {"empty-output", "array"}) {
    auto got = run_fake(id);
    ASSERT_FALSE(got) << id;
    EXPECT_TRUE(got.error().starts_with("Failed to parse MSAL broker helper output: ")) << got.error();
  }
  EXPECT_NE(run_fake("array").error().find("struct BrokerOutput"), std::string::npos);
}

TEST(BrokerHelper, AHelperPastTheLimitIsStopped) {
  auto got = run_fake("sleep", std::chrono::milliseconds(1000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "MSAL broker helper timed out after 1s");
}

TEST(BrokerHelper, FailuresBeforeAnyChild) {
  BrokerHelperOptions nowhere;
  nowhere.locate = [] { return Result<fs::path>(err("MSAL broker helper not found at x — is the sidecar bundled?")); };
  EXPECT_EQ(run_broker_helper("", nowhere).error(), "Microsoft Entra client id is empty");
  EXPECT_EQ(run_broker_helper("id", nowhere).error(), "MSAL broker helper not found at x — is the sidecar bundled?");
  BrokerHelperOptions not_a_program;
  TempDir dir;
  write_file(dir.path / "helper", "not a program");
  not_a_program.locate = [&] { return Result<fs::path>(dir.path / "helper"); };
  auto got = run_broker_helper("id", not_a_program);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Failed to launch MSAL broker helper: ")) << got.error();
}

}  // namespace
}  // namespace varn::mdm
