// The compiled-in context: identity, icon, the generated permission table and the check of
// built-in calls against it, end to end through the headless backend.
#include "config/identity.hpp"
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <korvel/app.hpp>
#include <korvel/headless.hpp>
#include <korvel/plugins.hpp>

#include <set>

namespace varn::config {
namespace {

// Every Linux device keeps the id it sent before: the same machine id gives the same "deviceId".
TEST(ContextTest, LinuxDeviceIdComesFromTheApplicationsUuid) {
  // The expected GUID below is pinned, so any change to kLinuxDeviceIdApp or to how
  // app_specific_id combines it with the machine id changes this string and fails the test.
  auto machine_id = base::os::parse_machine_id("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(machine_id.ok());
  auto id = base::os::app_specific_id(*machine_id, kLinuxDeviceIdApp);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(base::os::format_guid(*id), "04044370-0008-4c2c-ac49-e1552b06cb3d");
}

TEST(ContextTest, IdentityAndPackageRecord) {
  // An empty AssetTable is enough here, because every field checked below is read from config,
  // package or the icon members.
  auto ctx = build_app_context(korvel::AssetTable{});
  EXPECT_EQ(ctx.config.product_name, "plovanti Varn");
  EXPECT_EQ(ctx.config.identifier, "com.plovanti.client");
  EXPECT_EQ(ctx.config.version, "0.3.0");
  EXPECT_EQ(ctx.config.main_binary_name, "plovanti-varn");
  EXPECT_EQ(ctx.deep_link_schemes(), std::vector<std::string>{"plovanti-desktop"});
  EXPECT_FALSE(ctx.config.csp);
  EXPECT_FALSE(ctx.config.freeze_prototype);
  EXPECT_EQ(ctx.package.name, "plovanti Varn");
  // text() gives the version as written, while major and minor are parsed parts: "0.3.0" yields
  // major 0 and minor 3.
  EXPECT_EQ(ctx.package.version.text(), "0.3.0");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 3u);
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.description, "A Korvel App");
  EXPECT_EQ(ctx.package.package_name, "korvel-app");
  EXPECT_EQ(ctx.config.dev_server.port, 4300);
  // Both icons are unset here; the window icon is held separately in default_window_icon, checked
  // in the next test.
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
}

// Compile-time checks of parse_semver: a two-part version and a leading zero in a part are both
// rejected, and in 1.2.3-rc.1+b5 the pre-release part is rc.1, without the +b5 build suffix.
static_assert(!korvel::parse_semver("0.3"));
static_assert(!korvel::parse_semver("01.3.0"));
static_assert(korvel::parse_semver("1.2.3-rc.1+b5")->pre == "rc.1");

TEST(ContextTest, DefaultWindowIconIs256SquareStraightRgba) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows program carries its icon as a file resource";
#endif
  auto ctx = build_app_context(korvel::AssetTable{});
  const auto& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  // 262144 is 256 × 256 pixels × 4 bytes, one byte per RGBA channel with no row padding.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(icon.rgba[i], 0) << "top-left pixel is fully transparent";
  // The centre of the mark is opaque.
  std::size_t centre = (128 * 256 + 128) * 4;
  // Pixel (128,128) starts at byte (128·256+128)·4 = 131584, and offset 3 within it is the alpha
  // channel.
  EXPECT_EQ(icon.rgba[centre + 3], 255);
}

TEST(PermissionTableTest, ShapeOfTheManifestsAndTheTable) {
  auto ctx = build_app_context(korvel::AssetTable{});
  // permissions_source must be set before it is called; one call yields both the manifests and the
  // resolved table.
  ASSERT_TRUE(ctx.permissions_source);
  const auto permissions_built = ctx.permissions_source();
  const auto& manifests = permissions_built.manifests;
  const auto& table = permissions_built.table;
  ASSERT_EQ(manifests.size(), 14u);
  std::size_t commands = 0, permissions = 0;
  for (const auto& [key, m] : manifests) {
    permissions += m.permissions.size();
    EXPECT_EQ(m.default_set.identifier, "default") << key;
    EXPECT_EQ(m.default_set.description, "") << key;
    std::set<std::string> names;
    for (const auto& [id, p] : m.permissions) {
      for (const auto& c : p.allowed_commands) names.insert(c);
      // A permission naming no command at all may only be allow-default-urls, which must carry a
      // scope; every other permission names exactly one command and no scope.
      if (p.allowed_commands.empty() && p.denied_commands.empty()) {
        EXPECT_EQ(id, "allow-default-urls");
        ASSERT_TRUE(p.scope);
      } else {
        EXPECT_FALSE(p.scope) << id;
        EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      }
    }
    // Each allowed command name must have both an allow- and a deny- permission, with ids built by
    // permission_id.
    for (const auto& c : names) {
      EXPECT_TRUE(m.permissions.count(korvel::permission_id("allow-", c))) << c;
      EXPECT_TRUE(m.permissions.count(korvel::permission_id("deny-", c))) << c;
    }
    commands += names.size();
  }
  // Together with the checks above, 367 = 183 × 2 + 1: one allow and one deny per command, plus
  // one scope-only permission.
  EXPECT_EQ(commands, 183u);
  EXPECT_EQ(permissions, 367u);
  EXPECT_EQ(manifests.at("core:app").permissions.size(), 28u);
  EXPECT_EQ(manifests.at("opener").permissions.size(), 7u);
  // core's default set lists other default sets by qualified name, and core:path:default comes
  // first.
  EXPECT_EQ(manifests.at("core").default_set.members.front(), "core:path:default");

  // Besides the count, the first and last keys of the table are pinned in the table's own order.
  ASSERT_EQ(table.allowed.size(), 108u);
  EXPECT_EQ(table.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(table.allowed.rbegin()->first, "plugin:window|title");
  // Every granted command has a single grant for window main only, with no webview labels, local
  // origin and no scope id; this is why calls from window second or a remote page are refused in
  // the next test.
  for (const auto& [key, grants] : table.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].windows.size(), 1u);
    EXPECT_EQ(grants[0].windows[0].text(), "main");
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_EQ(grants[0].origin, korvel::OriginContext::Local);
    EXPECT_FALSE(grants[0].scope_id);
  }
  // No denials and no per-command scopes are resolved; the one global scope belongs to opener,
  // allowing four url patterns with a present but empty deny list.
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& opener = table.global_scopes.at("opener");
  EXPECT_EQ(*opener.allow,
            (std::vector<korvel::Json>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny && opener.deny->empty());
  EXPECT_FALSE(table.has_app_manifest);
}

// (call, window label, page) -> answer, with the real table and the services the program registers.
TEST(PermissionCheckTest, CallsFromTheMainWindowOfOurOwnPages) {
  auto backend = std::make_shared<korvel::HeadlessBackend>();
  korvel::Builder b;
  b.plugin(std::make_shared<korvel::LogPlugin>())
      .plugin(std::make_shared<korvel::OpenerPlugin>())
      .plugin(std::make_shared<korvel::DeepLinkPlugin>())
      .plugin(std::make_shared<korvel::NotificationPlugin>())
      .invoke_handler([](korvel::Invocation& call) {
        // Returning false for any other name is what yields the "Command get_monitor_infos not
        // found" answer in the cases below.
        if (call.name() != "get_monitor_info") return false;
        call.resolver().resolve(korvel::Json::array());
        return true;
      })
      .backend(backend);
  auto app = b.build(build_app_context(korvel::AssetTable{}));
  ASSERT_TRUE(app);
  auto handle = app->handle();
  // Both windows load the same page, but only main appears in the grants, so second is refused
  // plugin commands yet can still call get_monitor_info.
  ASSERT_TRUE(korvel::WebviewWindowBuilder(handle, "main", "index.html").build());
  ASSERT_TRUE(korvel::WebviewWindowBuilder(handle, "second", "index.html").build());
  // own is a page on the app's own origin, which is what the grants' local origin accepts.
  const std::string own = backend->app_origin() + "/index.html";
  struct Case {
    const char* cmd;
    const char* window;
    std::string url;
    bool ok;
    korvel::Json answer;
  };
  // Commands missing from the table are refused by the ACL, even for an unknown plugin or a name
  // without |; commands that pass the ACL but find no handler are reported as not found by the
  // part after | only.
  const Case cases[] = {
      {"plugin:app|version", "main", own, true, "0.3.0"},
      {"plugin:app|name", "main", own, true, "plovanti Varn"},
      {"plugin:app|identifier", "main", own, true, "com.plovanti.client"},
      {"plugin:app|korvel_version", "main", own, true, "0.1.0"},
      {"plugin:deep-link|get_current", "main", own, true, nullptr},
      {"plugin:app|version", "main", "https://elsewhere.example/", false,
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "second", own, false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:window|set_title", "main", own, false, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:opener|open_path", "main", own, false, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:deep-link|register", "main", own, false, "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:app|app_hide", "main", own, false, "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:nosuch|thing", "main", own, false, "Command plugin:nosuch|thing not allowed by ACL"},
      {"plugin:app", "main", own, false, "Command plugin:app not allowed by ACL"},
      {"plugin:opener|reveal_item_in_dir", "main", own, false, "Command reveal_item_in_dir not found"},
      {"plugin:window|title", "main", own, false, "Command title not found"},
      {"get_monitor_info", "second", own, true, korvel::Json::array()},
      {"get_monitor_infos", "main", own, false, "Command get_monitor_infos not found"},
  };
  for (const auto& c : cases) {
    auto& page = backend->page(c.window);
    auto id = page.invoke_from(c.url, true, c.cmd);
    // The call is only queued by invoke_from; pump runs it so the reply for id is available.
    backend->pump();
    auto r = page.reply(id);
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ(r->ok, c.ok) << c.cmd << " from " << c.window;
    EXPECT_EQ(r->value, c.answer) << c.cmd << " from " << c.window;
  }
}

}  // namespace
}  // namespace varn::config
