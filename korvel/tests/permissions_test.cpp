#include <korvel/permissions.hpp>

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(PatternTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false},
      {"main", "Main", false},  {"ma*", "main", true},
      {"*", "", true},          {"m?in", "main", true},
      {"m?in", "min", false},   {"https://*.x/*", "https://a.x/p", true},
      {"*a*b", "xxaxxb", true}, {"*a*b", "xxbxxa", false},
  };
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->matches(c.subject), c.match) << c.pattern << " ~ " << c.subject;
  }
  EXPECT_FALSE(Pattern::compile(""));
  EXPECT_FALSE(Pattern::compile("a\nb"));
}

TEST(SplitBuiltinTest, ServiceAndCommand) {
  EXPECT_FALSE(split_builtin("get_monitor_info"));
  EXPECT_FALSE(split_builtin("Plugin:app|version"));
  auto b = split_builtin("plugin:deep-link|get_current");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->service, "deep-link");
  EXPECT_EQ(b->command, "get_current");
  b = split_builtin("plugin:app");
  EXPECT_EQ(b->service, "app");
  EXPECT_EQ(b->command, "");
  b = split_builtin("plugin:a|b|c");
  EXPECT_EQ(b->command, "b|c");
}

TEST(AuthorizeTest, DeniedEntriesWinAndRemoteGrantsMatchTheirUrl) {
  PermissionTable table;
  CommandGrant local;
  local.windows.push_back(*Pattern::compile("main"));
  CommandGrant remote;
  remote.origin = OriginContext::Remote;
  remote.remote_url = *Pattern::compile("https://trusted.example/*");
  remote.webviews.push_back(*Pattern::compile("*"));
  table.allowed["plugin:x|a"] = {local, remote};
  table.allowed["plugin:x|b"] = {local};
  table.denied["plugin:x|b"] = {local};

  CallerPage own{"main", "main", true, "korvel://localhost/index.html"};
  CallerPage trusted{"side", "side", false, "https://trusted.example/page"};
  CallerPage stranger{"main", "main", false, "https://other.example/"};
  EXPECT_TRUE(authorize(table, "plugin:x|a", own));
  EXPECT_TRUE(authorize(table, "plugin:x|a", trusted));
  EXPECT_EQ(authorize(table, "plugin:x|a", stranger).error(), "Command plugin:x|a not allowed by ACL");
  EXPECT_EQ(authorize(table, "plugin:x|b", own).error(), "Command plugin:x|b not allowed by ACL");
  EXPECT_EQ(authorize(table, "plugin:x|c", own).error(), "Command plugin:x|c not allowed by ACL");
  EXPECT_EQ(authorize(table, "plugin:x|a", own)->size(), 1u);
}

constexpr ManifestDescription kBadOrder[] = {{"b", "", "", ""}, {"a", "", "", ""}};
constexpr ManifestDescription kUnsorted[] = {{"a", "b a", "", ""}};
constexpr ManifestDescription kUnknownDefault[] = {{"a", "x y", "z", ""}};
constexpr ManifestDescription kDanglingRef[] = {{"core", "", "core:nope:default", ""}};
constexpr ManifestDescription kBadName[] = {{"a", "Set_Title", "", ""}};
static_assert(!validate_description(kBadOrder));
static_assert(!validate_description(kUnsorted));
static_assert(!validate_description(kUnknownDefault));
static_assert(!validate_description(kDanglingRef));
static_assert(!validate_description(kBadName));

TEST(BuildPermissionsTest, AllowAndDenyPerCommandDefaultsResolvedThroughReferences) {
  constexpr ManifestDescription d[] = {
      {"core", "", "core:win:default", ""},
      {"core:win", "set_title title", "title", ""},
      {"opener", "open_path open_url", "open_url allow-default-urls", "allow-default-urls url mailto:* https://*"},
  };
  static_assert(validate_description(d));
  auto p = build_permissions(d, "main");
  ASSERT_TRUE(p);
  const auto& win = p->manifests.at("core:win");
  ASSERT_EQ(win.permissions.size(), 4u);
  EXPECT_EQ(win.permissions.at("allow-set-title").allowed_commands, std::vector<std::string>{"set_title"});
  EXPECT_EQ(win.permissions.at("deny-set-title").denied_commands, std::vector<std::string>{"set_title"});
  EXPECT_EQ(win.default_set.members, std::vector<std::string>{"allow-title"});
  EXPECT_EQ(p->manifests.at("core").default_set.members, std::vector<std::string>{"core:win:default"});
  std::vector<std::string> keys;
  for (const auto& [k, g] : p->table.allowed) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:opener|open_url", "plugin:win|title"}));
  const auto& scope = p->table.global_scopes.at("opener");
  EXPECT_EQ(*scope.allow, (std::vector<Json>{{{"url", "mailto:*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(scope.deny && scope.deny->empty());
  EXPECT_FALSE(build_permissions(d, ""));
}

}  // namespace
}  // namespace korvel
