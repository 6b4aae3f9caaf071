// The resources of the built plovanti-varn.exe, read back as Windows reads them: the icon
// group, the version block and the manifest.
#include "base/os/platform/text_windows.hpp"

#include <gtest/gtest.h>

#ifndef UNICODE
#define UNICODE  // the wide RT_* resource types
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varn {
namespace {

const wchar_t* program() { return VARN_PROGRAM_FILE; }

class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(program(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load the program file, error " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::string resource(const wchar_t* type, const wchar_t* name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(module_, found));
  }
  // The manifest as Windows takes it at start-up: an activation context (INVALID_HANDLE_VALUE
  // when it does not parse), for ReleaseActCtx.
  static HANDLE manifest_context() {
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = program();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    return CreateActCtxW(&context);
  }

  HMODULE module_ = nullptr;
};

std::vector<std::uintptr_t> resource_ids(HMODULE module, const wchar_t* type) {
  std::vector<std::uintptr_t> ids;
  EnumResourceNamesW(
      module, type,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
        reinterpret_cast<std::vector<std::uintptr_t>*>(out)->push_back(
            IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramFileTest, IconGroup32512HoldsNine32BitSizesLargestFirst) {
  EXPECT_EQ(resource_ids(module_, RT_GROUP_ICON), std::vector<std::uintptr_t>{32512});
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

  std::vector<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    const int width = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32) << width;
    sizes.push_back(width);
    // Each entry's image is there with the size the group gives.
    const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    EXPECT_EQ(image.size(), entry.bytes) << width;
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 40, 32, 24, 20, 16}));

  // Windows builds a usable icon from the group at the sizes the shell asks for.
  for (int size : {256, 48, 32, 16}) {
    HANDLE icon = LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
}

std::string version_text(const std::vector<char>& block, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return "(missing)";
  return base::os::narrow(static_cast<const wchar_t*>(value));
}

TEST(ProgramFileVersionTest, VersionBlockRepeatsTheIdentity) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program(), &ignored);
  ASSERT_GT(size, 0u) << "no version block, error " << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 3u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (0u << 16) | 3u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 1200);    // UTF-16

  const std::pair<const wchar_t*, const char*> texts[] = {
      {L"FileDescription", "plovanti Varn"}, {L"ProductName", "plovanti Varn"}, {L"FileVersion", "0.3.0"},
      {L"ProductVersion", "0.3.0"},          {L"CompanyName", "Plovanti"},
  };
  for (const auto& [name, value] : texts) {
    EXPECT_EQ(version_text(block, name), value) << base::os::narrow(name);
  }
}

TEST_F(ProgramFileTest, ManifestAsksForCommonControls6) {
  EXPECT_EQ(resource_ids(module_, RT_MANIFEST), std::vector<std::uintptr_t>{1});
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  for (const char* part :
       {"<dependentAssembly>", "type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  // Windows reads the manifest as an activation context: it must parse.
  HANDLE created = manifest_context();
  EXPECT_NE(created, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  if (created != INVALID_HANDLE_VALUE) ReleaseActCtx(created);
}

// The awareness comes from the manifest, before any code runs, as Windows recommends; the
// backend's call stays for a program file without it. Windows 10 and 11 share one id.
TEST_F(ProgramFileTest, ManifestDeclaresPerMonitorV2AndWindows10And11) {
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
  HANDLE created = manifest_context();
  ASSERT_NE(created, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  // As Windows reads the settings: by namespace and name.
  auto setting = [&](const wchar_t* ns, const wchar_t* name) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, created, ns, name, value, 64, &written)) return std::string("<none>");
    return base::os::narrow(value);
  };
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"), "PerMonitorV2");
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), "true/pm");
  ReleaseActCtx(created);
}

}  // namespace
}  // namespace varn
