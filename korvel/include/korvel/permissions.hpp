#pragma once
// Which built-in commands ("plugin:<service>|<command>") a page may call, and the test of a call.
#include <korvel/json.hpp>
#include <korvel/result.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct PermissionScope {
  std::optional<std::vector<Json>> allow;
  std::optional<std::vector<Json>> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;  // command names without the service part
  std::vector<std::string> denied_commands;
  std::optional<PermissionScope> scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // own permission ids, or "<manifest>:default" in core
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // byte order of the identifier
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
};

// A wildcard pattern over labels or URLs: "*" any run of characters, "?" one character.
class Pattern {
 public:
  static Result<Pattern> compile(std::string_view text);
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  explicit Pattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class OriginContext { Local, Remote };

struct CommandGrant {
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  OriginContext origin = OriginContext::Local;
  std::optional<Pattern> remote_url;  // only for a remote grant
  std::optional<std::uint64_t> scope_id;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // by full command key
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, PermissionScope> command_scopes;
  std::map<std::string, PermissionScope> global_scopes;  // by service name
  bool has_app_manifest = false;
};

struct Permissions {
  std::map<std::string, PermissionManifest> manifests;  // byte order of the key
  PermissionTable table;
};

// The page a call comes from.
struct CallerPage {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;    // served by the application itself
  std::string_view url;  // for remote grants
};

// Splits "plugin:<service>|<command>"; nullopt for the program's own command names.
struct BuiltinName {
  std::string_view service;
  std::string_view command;  // empty when the name has no "|"
};
std::optional<BuiltinName> split_builtin(std::string_view name);

// The grants that let the call through, or the refusal text ("Command {} not allowed by ACL").
Result<std::vector<const CommandGrant*>> authorize(const PermissionTable& table, std::string_view name,
                                                   const CallerPage& caller);

// ---- compact description from which the manifests and the table are generated

// One service. `commands`: its command names, space separated, in byte order.
// `defaults`: the default set, in stored order: a command name stands for its "allow-"
// permission, a name with ":default" refers to another manifest's default set, and a name that
// starts with "allow-" is a scoped permission listed in `scoped`.
// `scoped`: optional "identifier key value value ..." giving one permission that allows no command
// and carries an allow-list of objects {key: value}.
struct ManifestDescription {
  std::string_view key;
  std::string_view commands;
  std::string_view defaults;
  std::string_view scoped;
};

// Makes the manifests and the table that grants every default-set command to `window_label` for
// the application's own pages. Fails only on a description that validate_description rejects.
Result<Permissions> build_permissions(std::span<const ManifestDescription> description, std::string_view window_label);

// "allow-set-title" for "set_title".
std::string permission_id(std::string_view prefix, std::string_view command);

// Checked at compile time by the application's configuration (static_assert).
constexpr bool validate_description(std::span<const ManifestDescription> description);

// ---- implementation of the compile-time check

namespace detail {
constexpr bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
// Calls fn(token) for every space-separated token; returns false if fn does.
template <typename F>
constexpr bool each_token(std::string_view s, F fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i && !fn(s.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}
constexpr bool contains_token(std::string_view list, std::string_view token) {
  bool found = false;
  each_token(list, [&](std::string_view t) {
    if (t == token) found = true;
    return true;
  });
  return found;
}
constexpr std::string_view first_token(std::string_view s) {
  std::string_view out;
  each_token(s, [&](std::string_view t) {
    out = t;
    return false;
  });
  return out;
}
}  // namespace detail

constexpr bool validate_description(std::span<const ManifestDescription> description) {
  std::string_view previous_key;
  for (std::size_t m = 0; m < description.size(); ++m) {
    const auto& d = description[m];
    if (d.key.empty() || (m > 0 && !(previous_key < d.key))) return false;  // keys unique, in byte order
    previous_key = d.key;
    std::string_view previous;
    bool ok = detail::each_token(d.commands, [&](std::string_view c) {
      for (char ch : c)
        if (!detail::is_name_char(ch)) return false;
      if (!previous.empty() && !(previous < c)) return false;  // sorted, no repeats
      previous = c;
      return true;
    });
    if (!ok) return false;
    std::string_view scoped_id = detail::first_token(d.scoped);
    ok = detail::each_token(d.defaults, [&](std::string_view member) {
      if (member.size() > 8 && member.substr(member.size() - 8) == ":default") {
        std::string_view target = member.substr(0, member.size() - 8);
        for (const auto& other : description)
          if (other.key == target && other.key != d.key) return true;
        return false;
      }
      if (member.substr(0, 6) == "allow-") return member == scoped_id;
      return detail::contains_token(d.commands, member);
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace korvel
