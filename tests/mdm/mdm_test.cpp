// Managed-device pieces that need no service: policy decoding and sources, the cache file,
// the helper's command line, and the helper runner over a real child process.
#include "base/tests/os/fifo_support.hpp"
#include "base/tests/runtime/single_flight_probe.hpp"
#include "base/text/utf.hpp"
#include "mdm/activation.hpp"
#include "mdm/broker_helper.hpp"
#include "mdm/client_config.hpp"
#include "mdm/platform/platform.hpp"
#include "mdm/policy.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include "mdm/platform/policy_source_linux.hpp"
#include "support/log_capture.hpp"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::mdm {

using base::err;
using base::Result;
using base::Unit;

namespace {

namespace fs = std::filesystem;

// Splits each UTF-16 code unit into its low byte, then its high byte, which is the little-endian
// layout a registry string value holds; for example u'A' (0x0041) becomes 0x41, 0x00. No
// terminator is added, so callers that want a terminated value append u'\0' themselves.
std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// A fresh folder under the system temp directory, named from two random_device draws so that
// concurrent test runs do not collide. It is removed, with everything in it, when the object goes
// out of scope.
struct TempDir {
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("varn-mdm-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a removal that fails is silently
    // left behind.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Creates or truncates the file and writes the bytes unchanged in binary mode. Nothing is reported
// on failure, so tests confirm a write by reading it back.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Reads the whole file in binary mode; a missing or unreadable file yields an empty string rather
// than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Policy, RegistryBytesAsATable) {
  using M = std::optional<MdmAuthMode>;
  const std::u16string long_user = std::u16string(300, u' ') + u"user";
  // Each row pairs raw value bytes with the mode they should decode to. Surrounding whitespace,
  // U+00A0 included, is trimmed, and case folds for A-Z only. A multi-string decodes from its
  // first string, and a 300-space lead is still trimmed. Trailing letters, a second word, empty
  // data and a DWORD-sized value all decode to no mode.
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
  // One extra byte leaves half a code unit at the end; the decoder must drop the stray byte and
  // still find "user".
  auto odd = utf16le(u"user");
  odd.push_back('x');
  EXPECT_EQ(auth_mode_from_registry_bytes(odd), MdmAuthMode::User);
  EXPECT_STREQ(auth_mode_text(MdmAuthMode::Company), "company");
}

TEST(Policy, NodeTrustAsATable) {
  using T = PolicyNodeType;
  // Trust in this table is uid 0 with gid 0; the last check shows that any other trusted pair
  // works the same way.
  const PolicyTrust root{0, 0};
  struct Case {
    PolicyNode node;
    bool as_folder;
    bool as_file;
  };
  // Reading the rows: the owner must be the trusted uid, group write is allowed only when the
  // group is the trusted gid, and write by others is never allowed, not even with the sticky bit.
  // Other node types and anything on FUSE are refused whatever their modes.
  const Case cases[] = {
      {{T::Folder, 0, 0, 0755}, true, false},
      {{T::Folder, 0, 0, 0775}, true, false},      // writable by root's group
      {{T::Folder, 0, 1000, 0775}, false, false},  // writable by another group
      {{T::Folder, 0, 1000, 0755}, true, false},   // another group that cannot write
      {{T::Folder, 0, 0, 0757}, false, false},     // writable by anyone
      {{T::Folder, 0, 0, 01777}, false, false},    // sticky, still anyone's to fill
      {{T::Folder, 1000, 0, 0755}, false, false},  // someone else's folder
      {{T::RegularFile, 0, 0, 0644}, false, true},
      {{T::RegularFile, 0, 0, 0600}, false, true},
      {{T::RegularFile, 0, 0, 0664}, false, true},
      {{T::RegularFile, 0, 1000, 0664}, false, false},
      {{T::RegularFile, 0, 1000, 0644}, false, true},
      {{T::RegularFile, 0, 0, 0646}, false, false},
      {{T::RegularFile, 0, 0, 0666}, false, false},
      {{T::RegularFile, 1000, 1000, 0644}, false, false},
      {{T::RegularFile, 1000, 0, 0600}, false, false},
      {{T::Other, 0, 0, 0644}, false, false},  // a FIFO or a device
      // On FUSE, root's 0755 and 0444 are only what its daemon says.
      {{T::Folder, 0, 0, 0755, {}, kFuseSuperMagic}, false, false},
      {{T::RegularFile, 0, 0, 0444, {}, kFuseSuperMagic}, false, false},
  };
  for (const auto& c : cases) {
    const auto& n = c.node;
    // The row label prints the mode in octal, so a failure reads as "mode 775" rather than its
    // decimal value.
    const auto row = ::testing::Message() << "type " << static_cast<int>(n.type) << " uid " << n.uid << " gid " << n.gid
                                          << " mode " << std::oct << n.mode;
    // Each node is checked once as a folder and once as a file, so every row also shows that a
    // node of the wrong type is refused.
    EXPECT_EQ(policy_node_trusted(n, T::Folder, root), c.as_folder) << row;
    EXPECT_EQ(policy_node_trusted(n, T::RegularFile, root), c.as_file) << row;
  }
  EXPECT_TRUE(policy_node_trusted({T::RegularFile, 7, 8, 0664}, T::RegularFile, {7, 8}));
}

#ifndef _WIN32
// A policy file at etc/plovanti/varn/policy.json under a temporary root folder, trusted as the
// user running the test is: real folders, modes and special files, with the walk starting there.
class PolicyFileTest : public ::testing::Test {
 protected:
  // Builds etc/plovanti/varn inside the temp folder and sets every folder to 0755, so the starting
  // modes do not depend on the process umask. It then writes a company policy at 0644 that reads
  // as trusted.
  PolicyFileTest() {
    fs::create_directories(folder);
    for (const auto& f : {dir.path, dir.path / "etc", dir.path / "etc" / "plovanti", folder}) ::chmod(f.c_str(), 0755);
    write_policy(R"({"AuthMode":"company"})", 0644);
  }
  // The old node is removed first, so a link left at the path by a previous step is replaced
  // rather than written through. The mode is then set explicitly.
  void write_policy(const std::string& content, mode_t mode) {
    fs::remove(file);
    write_file(file, content);
    ::chmod(file.c_str(), mode);
  }
  // Each call builds a fresh source whose walk starts at the temp folder, so no read sees what an
  // earlier one logged or refused.
  std::optional<MdmAuthMode> read(PolicyTrust trust) const {
    return FilePolicySource(file, trust, dir.path).read_auth_mode_policy();
  }
  std::optional<MdmAuthMode> read() const { return read(me); }

  TempDir dir;
  fs::path folder = dir.path / "etc" / "plovanti" / "varn";
  fs::path file = folder / "policy.json";
  // The running user's uid and gid own every node the fixture creates, so this trust accepts them.
  PolicyTrust me{static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::getgid())};
  // Same owner but a different group, so the group write bits on the nodes count as someone else's
  // write.
  PolicyTrust other_group{me.uid, me.gid + 1};
};

TEST_F(PolicyFileTest, ContentAndModesOfTheFileAsATable) {
  struct Case {
    const char* content;
    mode_t mode;
    bool foreign_group;
    std::optional<MdmAuthMode> expected;
  };
  // Content must be a JSON object whose AuthMode is a string naming a known mode; it is trimmed
  // and case-folded as the registry form is. Unknown names, numbers, a missing key and non-JSON
  // all read as no policy.
  const Case cases[] = {
      {R"({"AuthMode":" Company "})", 0644, false, MdmAuthMode::Company},
      {R"({"AuthMode":"user","other":1})", 0600, false, MdmAuthMode::User},
      {R"({"AuthMode":"user"})", 0664, false, MdmAuthMode::User},  // its group is the trusted one
      {R"({"AuthMode":"user"})", 0664, true, std::nullopt},        // another group may write it
      {R"({"AuthMode":"user"})", 0644, true, MdmAuthMode::User},   // another group may only read it
      {R"({"AuthMode":"user"})", 0646, false, std::nullopt},       // anyone may write it
      {R"({"AuthMode":"admin"})", 0644, false, std::nullopt},
      {R"({"AuthMode":1})", 0644, false, std::nullopt},
      {R"({})", 0644, false, std::nullopt},
      {"not json", 0644, false, std::nullopt},
  };
  for (const auto& c : cases) {
    write_policy(c.content, c.mode);
    EXPECT_EQ(read(c.foreign_group ? other_group : me), c.expected) << c.content << " mode " << std::oct << c.mode;
  }
  // A trust whose uid is one past the running user's makes the file someone else's.
  EXPECT_EQ(read({me.uid + 1, me.gid}), std::nullopt) << "someone else's file";
  fs::remove(file);
  EXPECT_EQ(read(), std::nullopt) << "missing";
  // A folder made at the policy path stands where a regular file is required.
  fs::create_directories(file);
  EXPECT_EQ(read(), std::nullopt) << "a folder";
}

TEST_F(PolicyFileTest, EveryFolderOnTheWayMustBeTrusted) {
  // The baseline must read first, so that each row's failure comes from its own chmod alone.
  ASSERT_EQ(read(), MdmAuthMode::Company);
  struct Case {
    fs::path folder;
    mode_t mode;
    bool foreign_group;
    bool trusted;
  };
  // The walk's root folder is checked too. 0775 passes only when the group is trusted, and 0711
  // passes because only write bits matter.
  const Case cases[] = {
      {dir.path, 0757, false, false},        {dir.path / "etc", 0775, true, false},
      {dir.path / "etc", 0775, false, true}, {dir.path / "etc" / "plovanti", 0777, false, false},
      {folder, 0775, true, false},           {folder, 01777, false, false},
      {folder, 0711, false, true},
  };
  for (const auto& c : cases) {
    ::chmod(c.folder.c_str(), c.mode);
    EXPECT_EQ(read(c.foreign_group ? other_group : me).has_value(), c.trusted)
        << c.folder << " mode " << std::oct << c.mode;
    ::chmod(c.folder.c_str(), 0755);
  }
  if (::getuid() == 0) {  // only root can give a folder away
    // Giving the folder to uid 1000 needs root; the read must then refuse it.
    ASSERT_EQ(::chown(folder.c_str(), 1000, 0), 0);
    EXPECT_EQ(read(), std::nullopt) << "someone else's folder";
  }
}

TEST_F(PolicyFileTest, FifosAndOversizedFilesCountAsAbsent) {
  fs::remove(file);
  base::test::make_fifo(file);
  // Seeded with a mode so the check below proves the read actually assigned no value.
  std::optional<MdmAuthMode> got = MdmAuthMode::User;
  // A FIFO at the policy path has no writer, so the read must neither open it in a way that waits
  // nor read from it.
  EXPECT_TRUE(base::test::returns_without_blocking(file, [&] { got = read(); })) << "blocked on a FIFO";
  EXPECT_EQ(got, std::nullopt);
  fs::remove(file);

  const std::string mode = R"({"AuthMode":"user"})";
  // The 19-byte record plus kMaxBytes − 19 spaces is exactly kMaxBytes bytes, which is accepted.
  // Trailing spaces are valid JSON, so only the size decides the next row.
  write_policy(mode + std::string(FilePolicySource::kMaxBytes - mode.size(), ' '), 0644);
  EXPECT_EQ(read(), MdmAuthMode::User) << "exactly at the cap";
  write_policy(mode + std::string(FilePolicySource::kMaxBytes - mode.size() + 1, ' '), 0644);
  EXPECT_EQ(read(), std::nullopt) << "one byte past the cap";
}

// A link deployed by configuration management, or a linked folder, is followed when the link is
// the trusted user's: its target's way is then walked under the same rule.
TEST_F(PolicyFileTest, LinksOfTheTrustedUserAreFollowedUnderTheSameRule) {
  const fs::path real = dir.path / "real.json";
  write_file(real, R"({"AuthMode":"user"})");
  ::chmod(real.c_str(), 0644);
  struct Case {
    const char* what;
    fs::path target;
    std::optional<MdmAuthMode> expected;
  };
  // The relative target climbs three levels from etc/plovanti/varn to the temp root. A link to
  // itself loops, and a target outside the root is refused even before it is looked up.
  const Case cases[] = {
      {"an absolute link at the policy path", real, MdmAuthMode::User},
      {"a relative link at the policy path", "../../../real.json", MdmAuthMode::User},
      {"a link to a link", folder / "second-link", MdmAuthMode::User},
      {"a link to nothing", dir.path / "missing.json", std::nullopt},
      {"a link leaving the trusted root", dir.path / ".." / "elsewhere.json", std::nullopt},
      {"a link to itself", file, std::nullopt},
  };
  // The intermediate link is made once, before the loop, which replaces only the link at the
  // policy path.
  fs::create_symlink(real, folder / "second-link");
  for (const auto& c : cases) {
    fs::remove(file);
    fs::create_symlink(c.target, file);
    EXPECT_EQ(read(), c.expected) << c.what;
  }
  fs::remove(file);
  fs::remove(folder / "second-link");

  // A target others may write is refused as the file itself would be.
  ::chmod(real.c_str(), 0646);
  // The link is the trusted user's, but its target's modes are checked as if the target stood at
  // the policy path.
  fs::create_symlink(real, file);
  EXPECT_EQ(read(), std::nullopt) << "a link to a file anyone may write";
  ::chmod(real.c_str(), 0644);
  fs::remove(file);

  // A linked folder on the way.
  write_policy(R"({"AuthMode":"company"})", 0644);
  // The real folder moves aside and a link takes its name, so the walk must follow the link and
  // then check the target folder's modes.
  fs::rename(folder, dir.path / "varn-real");
  fs::create_symlink(dir.path / "varn-real", folder);
  EXPECT_EQ(read(), MdmAuthMode::Company) << "a link among the folders";
  ::chmod((dir.path / "varn-real").c_str(), 0777);
  EXPECT_EQ(read(), std::nullopt) << "a linked folder anyone may write";
  ::chmod((dir.path / "varn-real").c_str(), 0755);

  if (::getuid() == 0) {  // only root can give a link away
    // lchown changes the link's own owner, not its target's; only root may give it to uid 65534.
    ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read(), std::nullopt) << "someone else's link";
  }
}

// Runs setfacl through the shell with the node in single quotes and returns the raw std::system
// status, which is 0 on success.
int run_setfacl(const std::string& args, const fs::path& node) {
  return std::system(("setfacl " + args + " '" + node.string() + "'").c_str());
}

// With an ACL the group bits are its mask: a named user or group that may write is not seen in
// them and must be refused on every folder of the way and on the file.
TEST_F(PolicyFileTest, AnAclLettingAnotherUserWriteIsRefusedAndSaid) {
  ASSERT_EQ(read(), MdmAuthMode::Company);
  varn::testing::LogCapture log;
  // Ids offset by 4242 from the running user's name a foreign user and group; setfacl takes
  // numeric ids, so no account needs to exist.
  const std::string someone = std::to_string(me.uid + 4242);
  const std::string their_group = std::to_string(me.gid + 4242);
  struct Case {
    fs::path node;
    std::string acl;
    bool trusted;
    std::string why;
  };
  // In the mask row, m::rx takes write away from the named user's effective rights, so it is
  // trusted. The last row names the running user itself, which is not a foreign writer.
  const Case cases[] = {
      {dir.path / "etc", "-m u:" + someone + ":rwx", false, "its ACL lets user " + someone + " write"},
      {folder, "-m g:" + their_group + ":rwx", false, "its ACL lets group " + their_group + " write"},
      {file, "-m u:" + someone + ":rw", false, "its ACL lets user " + someone + " write"},
      {dir.path, "-m u:" + someone + ":rwx,m::rx", true, ""},  // the mask takes the write away
      {folder, "-m u:" + someone + ":rx", true, ""},
      {file, "-m u:" + std::to_string(me.uid) + ":rw", true, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run_setfacl(c.acl, c.node), 0) << "setfacl " << c.acl;
    EXPECT_EQ(read().has_value(), c.trusted) << c.node << " " << c.acl;
    // take drains the captured lines, so each row checks only the log of its own read.
    const auto lines = log.take();
    if (c.trusted) {
      EXPECT_TRUE(lines.empty()) << c.node << " " << c.acl;
    } else {
      // A refusal line names the policy path, then the node that failed, then the reason.
      EXPECT_EQ(lines, std::vector<std::string>{"korvel_app_lib::mdm Ignoring the managed-device policy " +
                                                file.string() + ": " + c.node.string() + ": " + c.why});
    }
    // -b strips every extended entry, returning the node to its plain mode before the next row.
    ASSERT_EQ(run_setfacl("-b", c.node), 0);
  }
}

// Owners and modes on FUSE are what its daemon claims: a bindfs view of the trusted folder shows
// the same owner and modes, and is refused with one line however often it is read.
TEST_F(PolicyFileTest, AFolderOnFuseIsRefusedAndSaidOnce) {
  // Skips rather than fails on machines where FUSE cannot be used.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
  const fs::path fused = dir.path / "etc" / "plovanti" / "fused";
  fs::create_directories(fused);
  ::chmod(fused.c_str(), 0755);
  // Mounts a read-only mirror of the trusted folder as a sibling folder, so owners and modes look
  // identical through it; mount errors are discarded and reported as a skip.
  const std::string mount = "bindfs -o ro " + folder.string() + " " + fused.string() + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "bindfs is missing or may not mount here";
  // The destructor unmounts even when an ASSERT below returns early; -uz detaches lazily if the
  // mount is still busy.
  struct Unmount {
    fs::path at;
    // A fortified libc wants the result looked at, even of a last tidy-up.
    ~Unmount() {
      if (std::system(("fusermount -uz " + at.string()).c_str()) != 0) std::fprintf(stderr, "fusermount failed\n");
    }
  } unmount{fused};
  const fs::path through = fused / "policy.json";
  // Confirms the file is readable through the mount, so the refusal below comes from FUSE itself
  // and not from an unreadable file.
  ASSERT_EQ(read_file(through), R"({"AuthMode":"company"})") << "the mount shows the policy";

  varn::testing::LogCapture log;
  // One source read twice shows that the refusal is logged a single time.
  FilePolicySource source(through, me, dir.path);
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_EQ(log.take(), std::vector<std::string>{"korvel_app_lib::mdm Ignoring the managed-device policy " +
                                                 through.string() + ": " + fused.string() +
                                                 ": on a FUSE filesystem, whose owners its daemon decides"});
  // The same policy through its own path still reads, so only the FUSE view was refused.
  EXPECT_EQ(read(), MdmAuthMode::Company) << "the folder itself is still trusted";
}

// A refused policy is said once for each reason, not at every read; no file says nothing.
TEST_F(PolicyFileTest, ARefusedPolicyIsLoggedOnceAndAMissingOneNever) {
  varn::testing::LogCapture log;
  // One source serves every read here, so logging once per reason can be seen across calls.
  FilePolicySource source(file, me, dir.path);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_EQ(log.take(), std::vector<std::string>{"korvel_app_lib::mdm Ignoring the managed-device policy " +
                                                 file.string() + ": " + folder.string() + ": writable by everyone"});
  ::chmod(folder.c_str(), 0755);
  ::chmod(file.c_str(), 0666);
  // A new reason, the file itself at 0666, logs a second line even though the source already
  // refused once.
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_EQ(log.take(), std::vector<std::string>{"korvel_app_lib::mdm Ignoring the managed-device policy " +
                                                 file.string() + ": " + file.string() + ": writable by everyone"});
  // Removing the file, then the whole folder chain, reads as no policy and adds nothing to the
  // log.
  fs::remove(file);
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  fs::remove_all(dir.path / "etc");
  EXPECT_EQ(source.read_auth_mode_policy(), std::nullopt);
  EXPECT_TRUE(log.take().empty());
}

TEST(Policy, FileOutsideTheWalkOrWithDotStepsIsAbsent) {
  TempDir dir;
  const PolicyTrust me{static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::getgid())};
  write_file(dir.path / "policy.json", R"({"AuthMode":"user"})");
  ::chmod(dir.path.c_str(), 0755);
  ::chmod((dir.path / "policy.json").c_str(), 0644);
  // The walk's root may itself hold the file.
  EXPECT_EQ(FilePolicySource(dir.path / "policy.json", me, dir.path).read_auth_mode_policy(), MdmAuthMode::User);
  // A root that is not an ancestor of the file reads as absent.
  EXPECT_EQ(FilePolicySource(dir.path / "policy.json", me, dir.path / "sub").read_auth_mode_policy(), std::nullopt);
  // A policy path that is the root folder itself reads as absent.
  EXPECT_EQ(FilePolicySource(dir.path, me, dir.path).read_auth_mode_policy(), std::nullopt);
}
#else
TEST(Policy, RegistryValueOfTheLocalMachine) {
  HKEY key = nullptr;
  const std::wstring path = L"SOFTWARE\\Policies\\Plovanti\\Varn";
  // Creating a key under HKEY_LOCAL_MACHINE needs administrator rights.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [&](DWORD type, const std::vector<std::uint8_t>& data) {
    ASSERT_EQ(RegSetValueExW(key, L"AuthMode", 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  };
  // A single source is read after each change, so every read reflects the registry as it currently
  // stands.
  const auto source = make_platform_policy_source();
  set(REG_SZ, utf16le(std::u16string(u" Company") + u'\0'));
  EXPECT_EQ(source->read_auth_mode_policy(), MdmAuthMode::Company);
  set(REG_MULTI_SZ, utf16le(std::u16string(u"user\0x\0\0", 8)));
  EXPECT_EQ(source->read_auth_mode_policy(), MdmAuthMode::User);
  set(REG_SZ, utf16le(std::u16string(400, u' ') + u"user"));  // past the first buffer
  EXPECT_EQ(source->read_auth_mode_policy(), MdmAuthMode::User);
  set(REG_DWORD, {1, 0, 0, 0});
  // A DWORD value is not a string and reads as no policy.
  EXPECT_EQ(source->read_auth_mode_policy(), std::nullopt);
  // A missing value and then a missing key both read as no policy.
  RegDeleteValueW(key, L"AuthMode");
  EXPECT_EQ(source->read_auth_mode_policy(), std::nullopt);
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  EXPECT_EQ(source->read_auth_mode_policy(), std::nullopt);
}
#endif

TEST(ClientConfig, WrittenFormIsExactAndReadBack) {
  TempDir dir;
  const fs::path file = dir.path / "a" / "b" / kClientConfigFile;  // missing levels are made
  // The clock holds 900 ms past a whole second; the written fetchedAtUnix keeps only the whole
  // seconds.
  base::ManualClock clock(base::UtcTime(std::chrono::seconds(1767225600) + std::chrono::milliseconds(900)));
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
  // Fields may come in any order, with extra fields and surrounding whitespace. fetchedAtUnix must
  // be a non-negative integer that fits 64 bits; the last numeric row is one past the largest
  // uint64. Duplicate keys, a missing field, trailing text, a non-object and an empty file are all
  // unreadable.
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

  const std::string record = R"({"microsoftClientId":"x","fetchedAtUnix":5})";
  // The record is 43 bytes, so padding with kClientConfigMaxBytes − 43 spaces lands exactly on the
  // cap; one more space goes past it.
  write_file(file, record + std::string(kClientConfigMaxBytes - record.size(), ' '));
  EXPECT_TRUE(load_cached_client_config(file)) << "exactly at the cap";
  write_file(file, record + std::string(kClientConfigMaxBytes - record.size() + 1, ' '));
  EXPECT_FALSE(load_cached_client_config(file)) << "one byte past the cap";
}

#ifndef _WIN32
TEST(ClientConfig, LinksFifosAndFoldersReadAsNoValueWithoutBlocking) {
  TempDir dir;
  const fs::path file = dir.path / kClientConfigFile;
  const fs::path real = dir.path / "real.json";
  write_file(real, R"({"microsoftClientId":"x","fetchedAtUnix":5})");
  // Unlike the policy source, this reader refuses even a link to a good file.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a link to a good file", [&] { fs::create_symlink(real, file); }},
      {"a FIFO", [&] { base::test::make_fifo(file); }},
      {"a folder", [&] { fs::create_directories(file); }},
  };
  for (const auto& [what, arrange] : cases) {
    fs::remove_all(file);
    arrange();
    // Seeded with a value so the check proves the load assigned no value rather than leaving the
    // seed in place.
    std::optional<CachedClientConfig> loaded = CachedClientConfig{};
    EXPECT_TRUE(base::test::returns_without_blocking(file, [&] { loaded = load_cached_client_config(file); })) << what;
    EXPECT_FALSE(loaded) << what;
  }
}

TEST(ClientConfig, SavingReplacesALinkRatherThanWritingThroughIt) {
  TempDir dir;
  const fs::path file = dir.path / kClientConfigFile;
  const fs::path other = dir.path / "other.txt";
  write_file(other, "keep");
  fs::create_symlink(other, file);
  base::ManualClock clock(base::UtcTime(std::chrono::seconds(100)));
  save_cached_client_config(file, "id", clock);
  // The link's target keeps its content. The path becomes a regular file holding the same text
  // that client_config_text gives for these inputs.
  EXPECT_EQ(read_file(other), "keep");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(file), client_config_text("id", 100));
}

TEST(ClientConfig, AWriteThatFailsMidwayLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path / kClientConfigFile;
  base::ManualClock clock(base::UtcTime(std::chrono::seconds(100)));
  save_cached_client_config(file, "old", clock);
  const std::string old = read_file(file);
  // A file-size limit stops the write after 4 KiB, as a full disk or a crash would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A 10,000-byte id makes the new file larger than the limit, so the save fails partway through.
  save_cached_client_config(file, std::string(10'000, 'n'), clock);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(read_file(file), old);
  auto loaded = load_cached_client_config(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->microsoftClientId, "old");
  std::vector<std::string> names;
  // Only the config file may remain; any file the failed save started must be gone.
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kClientConfigFile}) << "the partial new file is gone";
}
#endif

TEST(ClientConfig, FreshForLessThanADay) {
  const std::uint64_t now = 1767225600;
  const base::UtcTime at{std::chrono::seconds(now)};
  // Age is now − fetchedAtUnix: 86,399 s is fresh and 86,400 s is stale. A fetch time after now
  // counts as age 0, and so does a clock before 1970. An empty id is never fresh.
  const std::tuple<std::string, std::uint64_t, base::UtcTime, bool> cases[] = {
      {"id", now - 86'399, at, true},
      {"id", now - 86'400, at, false},
      {"id", now + 1, at, true},                                  // from the future: age 0
      {"id", 5, base::UtcTime(std::chrono::seconds(-10)), true},  // clock before 1970
      {"", now, at, false},                                       // empty is never fresh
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
  // A missing helper's error names the path where it was expected, beside the executable.
  EXPECT_EQ(
      locate_broker_helper_in(Result<fs::path>(exe)).error(),
      "MSAL broker helper not found at " + (dir.path / kBrokerHelperFile).string() + " — is the sidecar bundled?");
  write_file(dir.path / kBrokerHelperFile, "");
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(exe)).value(), dir.path / kBrokerHelperFile);
  // A bare file name has no parent folder to resolve, and a failed current_exe is wrapped with its
  // own prefix.
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(fs::path("plovanti-varn"))).error(),
            "could not resolve install directory for broker helper");
  EXPECT_EQ(locate_broker_helper_in(Result<fs::path>(err("gone"))).error(), "current_exe failed: gone");
  EXPECT_TRUE(current_exe().ok());
}

// Runs the fake helper built with the tests in place of the located one; the client id picks how
// the fake behaves, and the limit defaults to kBrokerHelperLimit.
Result<std::string> run_fake(const std::string& id, std::chrono::milliseconds limit = kBrokerHelperLimit) {
  BrokerHelperDeps options;
  options.limit = limit;
  options.locate = [] { return Result<fs::path>(fs::path(VARN_FAKE_BROKER_HELPER)); };
  return run_broker_helper(id, options);
}

TEST(BrokerHelper, OutcomesOfARealChildAsATable) {
  const std::string large_token(4 * 1024 * 1024, 't');
  // Ids holding spaces, quotes and a trailing backslash arrive intact, and "--client-id" arrives
  // as a value rather than a flag. A failure's message follows a fixed prefix, and a 4 MiB token
  // comes back whole.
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
    if (got)
      EXPECT_TRUE(*got == *expected) << id;
    else
      EXPECT_EQ(got.error(), expected.error());
  }
  // Output that is empty or a JSON array fails to parse, and the error carries the parser's detail
  // after a fixed prefix.
  for (const char* id : {"empty-output", "array"}) {
    auto got = run_fake(id);
    ASSERT_FALSE(got) << id;
    EXPECT_TRUE(got.error().starts_with("Failed to parse MSAL broker helper output: ")) << got.error();
  }
  EXPECT_NE(run_fake("array").error().find("struct BrokerOutput"), std::string::npos);
}

TEST(BrokerHelper, AHelperPastTheLimitIsStopped) {
  // The sleeping fake is stopped at the 1000 ms limit, and the message gives that limit in whole
  // seconds.
  auto got = run_fake("sleep", std::chrono::milliseconds(1000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "MSAL broker helper timed out after 1s");
}

TEST(BrokerHelper, FailuresBeforeAnyChild) {
  BrokerHelperDeps nowhere;
  nowhere.locate = [] { return Result<fs::path>(err("MSAL broker helper not found at x — is the sidecar bundled?")); };
  // The empty id is reported instead of the locate error, so it is checked first.
  EXPECT_EQ(run_broker_helper("", nowhere).error(), "Microsoft Entra client id is empty");
  EXPECT_EQ(run_broker_helper("id", nowhere).error(), "MSAL broker helper not found at x — is the sidecar bundled?");
  BrokerHelperDeps not_a_program;
  TempDir dir;
  write_file(dir.path / "helper", "not a program");
  // A file that is not a program is found but fails at launch.
  not_a_program.locate = [&] { return Result<fs::path>(dir.path / "helper"); };
  auto got = run_broker_helper("id", not_a_program);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Failed to launch MSAL broker helper: ")) << got.error();
}

// Session recovery may activate a managed device: its guard is not the activation's.
TEST(SingleFlight, GuardsAreIndependentSoNestingCannotDeadlock) {
  using Probe = base::testing::SingleFlightProbe;
  using Outcome = base::SingleFlight<Unit>::Outcome;
  base::SingleFlight<Unit> recovery;
  base::SingleFlight<Unit> activation;
  // Two separate guards: the inner run on activation completes while recovery is still busy, and
  // its error passes out through the outer run unchanged.
  auto outcome = recovery.run([&] {
    EXPECT_TRUE(Probe::busy(recovery));
    return activation.run([] { return Outcome(err("Not a managed deployment — no MDM policy present")); });
  });
  EXPECT_EQ(outcome.ok() ? "ok" : outcome.error(), "Not a managed deployment — no MDM policy present");
  // Both guards are idle once their runs return.
  EXPECT_FALSE(Probe::busy(recovery));
  EXPECT_FALSE(Probe::busy(activation));
}

}  // namespace
}  // namespace varn::mdm
