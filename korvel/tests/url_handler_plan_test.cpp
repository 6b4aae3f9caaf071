#include "core/url_handler_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::detail {
namespace {

constexpr const char* kInstalled = "com.example.app.desktop";
constexpr const char* kOwn = "com.example.app-url-handler.desktop";

enum class Own { Absent, ThisProgramCurrent, ThisProgramOld, Gone, OtherCopy, Unreadable };

struct Case {
  const char* what;
  bool installed_handles;
  std::string default_id;
  Own own;
  // expected
  bool write_own;
  bool remove_own;
  std::vector<std::pair<std::string, MakeDefault>> defaults;
};

UrlHandlerFacts facts_of(const Case& c) {
  UrlHandlerFacts f;
  f.installed_id = kInstalled;
  f.own_id = kOwn;
  f.schemes = {{"plovanti-desktop", c.installed_handles, c.default_id}};
  f.own_present = c.own != Own::Absent;
  if (f.own_present && c.own != Own::Unreadable)
    f.own_program = c.own == Own::OtherCopy ? "/home/u/build/app" : "/opt/app";
  f.own_program_exists = f.own_program && c.own != Own::Gone;
  f.own_names_this_program = c.own == Own::ThisProgramCurrent || c.own == Own::ThisProgramOld;
  f.own_up_to_date = c.own == Own::ThisProgramCurrent;
  return f;
}

TEST(UrlHandlerPlan, WritesAPerUserEntryOnlyWhereNoInstalledEntryServes) {
  using enum MakeDefault;
  const std::vector<Case> cases = {
      // The package's entry is the handler: nothing is written, whichever copy runs.
      {"package, fresh account", true, kInstalled, Own::Absent, false, false, {}},
      // ... and a per-user entry whose program is gone, or that names this program, goes; one of
      // another copy that still exists is left to it.
      {"package, stale entry", true, kInstalled, Own::Gone, false, true, {}},
      {"package, entry naming this program", true, kInstalled, Own::ThisProgramOld, false, true, {}},
      {"package, another copy's entry", true, kInstalled, Own::OtherCopy, false, false, {}},
      {"package, unreadable entry", true, kInstalled, Own::Unreadable, false, true, {}},
      // An earlier per-user entry, or another program, holds the scheme: the package's entry
      // takes it back.
      {"package, own entry the default", true, kOwn, Own::Gone, false, true, {{"plovanti-desktop", Installed}}},
      {"package, another handler", true, "other.desktop", Own::Absent, false, false, {{"plovanti-desktop", Installed}}},
      {"package, no handler", true, "", Own::Absent, false, false, {{"plovanti-desktop", Installed}}},
      // No package: the per-user registration of a build tree or copied folder.
      {"copy, fresh account", false, "", Own::Absent, true, false, {{"plovanti-desktop", Own}}},
      {"copy, in place", false, kOwn, Own::ThisProgramCurrent, false, false, {}},
      {"copy, stale entry replaced", false, kOwn, Own::Gone, true, false, {}},
      {"copy, another copy's entry taken over", false, kOwn, Own::OtherCopy, true, false, {}},
      {"copy, another handler",
       false,
       "other.desktop",
       Own::ThisProgramCurrent,
       false,
       false,
       {{"plovanti-desktop", Own}}},
  };
  for (const auto& c : cases) {
    auto plan = plan_url_handler(facts_of(c));
    EXPECT_EQ(plan.write_own, c.write_own) << c.what;
    EXPECT_EQ(plan.remove_own, c.remove_own) << c.what;
    EXPECT_EQ(plan.defaults, c.defaults) << c.what;
  }
}

TEST(UrlHandlerPlan, OneSchemeOutsideThePackageKeepsThePerUserEntry) {
  UrlHandlerFacts f;
  f.installed_id = kInstalled;
  f.own_id = kOwn;
  f.schemes = {{"a", true, kInstalled}, {"b", false, ""}};
  f.own_present = true;
  f.own_program = "/gone";
  EXPECT_TRUE(own_entry_needed(f));
  auto plan = plan_url_handler(f);
  EXPECT_TRUE(plan.write_own);
  EXPECT_FALSE(plan.remove_own);
  ASSERT_EQ(plan.defaults.size(), 1u);
  EXPECT_EQ(plan.defaults[0], std::make_pair(std::string("b"), MakeDefault::Own));
}

}  // namespace
}  // namespace korvel::detail
