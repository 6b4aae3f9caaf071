#include <korvel/errors.hpp>
#include <korvel/permissions.hpp>

#include <fmt/format.h>

#include <set>

namespace korvel {

Result<Pattern> Pattern::compile(std::string_view text) {
  if (text.empty()) return err("empty pattern");
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return err("pattern with a control character");
  return Pattern(std::string(text));
}

bool Pattern::matches(std::string_view s) const {
  // Iterative glob with one back-track point: linear enough for labels and URLs.
  std::string_view p = text_;
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::optional<BuiltinName> split_builtin(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return BuiltinName{rest, {}};
  return BuiltinName{rest.substr(0, bar), rest.substr(bar + 1)};
}

namespace {
bool grant_matches(const CommandGrant& g, const CallerPage& caller) {
  bool origin_ok = g.origin == OriginContext::Local ? caller.local
                                                    : (g.remote_url && g.remote_url->matches(caller.url));
  if (!origin_ok) return false;
  for (const auto& p : g.webviews)
    if (p.matches(caller.webview_label)) return true;
  for (const auto& p : g.windows)
    if (p.matches(caller.window_label)) return true;
  return false;
}
}  // namespace

Result<std::vector<const CommandGrant*>> authorize(const PermissionTable& table, std::string_view name,
                                                   const CallerPage& caller) {
  std::string key(name);
  if (auto d = table.denied.find(key); d != table.denied.end()) {
    for (const auto& g : d->second)
      if (grant_matches(g, caller)) return err(command_not_allowed(name));
  }
  std::vector<const CommandGrant*> grants;
  if (auto a = table.allowed.find(key); a != table.allowed.end()) {
    for (const auto& g : a->second)
      if (grant_matches(g, caller)) grants.push_back(&g);
  }
  if (grants.empty()) return err(command_not_allowed(name));
  return grants;
}

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string out(prefix);
  for (char c : command) out.push_back(c == '_' ? '-' : c);
  return out;
}

namespace {
std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  detail::each_token(s, [&](std::string_view t) {
    out.emplace_back(t);
    return true;
  });
  return out;
}
std::string service_of(std::string_view manifest_key) {
  return std::string(manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key);
}
}  // namespace

Result<Permissions> build_permissions(std::span<const ManifestDescription> description, std::string_view window_label) {
  if (!validate_description(description)) return err("the permission description is malformed");
  auto pattern = Pattern::compile(window_label);
  if (!pattern) return err(pattern.error());

  Permissions out;
  std::map<std::string, const ManifestDescription*> by_key;
  for (const auto& d : description) by_key[std::string(d.key)] = &d;

  for (const auto& d : description) {
    PermissionManifest m;
    for (const auto& c : tokens(d.commands)) {
      auto allow = permission_id("allow-", c);
      auto deny = permission_id("deny-", c);
      m.permissions[allow] = Permission{allow, {c}, {}, std::nullopt};
      m.permissions[deny] = Permission{deny, {}, {c}, std::nullopt};
    }
    if (!d.scoped.empty()) {
      auto t = tokens(d.scoped);
      PermissionScope scope;
      scope.allow.emplace();
      for (std::size_t i = 2; i < t.size(); ++i) scope.allow->push_back(Json{{t[1], t[i]}});
      m.permissions[t[0]] = Permission{t[0], {}, {}, scope};
    }
    m.default_set.identifier = "default";
    for (const auto& member : tokens(d.defaults)) {
      bool literal = member.ends_with(":default") || member.starts_with("allow-");
      m.default_set.members.push_back(literal ? member : permission_id("allow-", member));
    }
    out.manifests.emplace(std::string(d.key), std::move(m));
  }

  // Resolve the default sets (following references) into granted commands and global scopes.
  std::set<std::string> granted;
  std::set<std::string> visited;
  auto resolve = [&](auto&& self, const std::string& key) -> void {
    if (!visited.insert(key).second) return;
    const auto& m = out.manifests.at(key);
    for (const auto& member : m.default_set.members) {
      if (member.ends_with(":default")) {
        self(self, member.substr(0, member.size() - 8));
        continue;
      }
      const auto& p = m.permissions.at(member);
      for (const auto& c : p.allowed_commands) granted.insert(fmt::format("plugin:{}|{}", service_of(key), c));
      if (p.scope) {
        auto& g = out.table.global_scopes[service_of(key)];
        if (!g.allow) g.allow.emplace();
        if (!g.deny) g.deny.emplace();
        if (p.scope->allow) g.allow->insert(g.allow->end(), p.scope->allow->begin(), p.scope->allow->end());
      }
    }
  };
  for (const auto& [key, m] : out.manifests) resolve(resolve, key);

  for (const auto& key : granted) {
    CommandGrant g;
    g.windows.push_back(*pattern);
    out.table.allowed[key] = {g};
  }
  out.table.has_app_manifest = false;
  return out;
}

}  // namespace korvel
