#pragma once
// Everything the framework must know about the application before it builds it.
#include <korvel/assets.hpp>
#include <korvel/image.hpp>
#include <korvel/json.hpp>
#include <korvel/permissions.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string_view pre;
  std::string_view build;
  std::string text() const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" at compile time; nullopt when malformed.
constexpr std::optional<SemVer> parse_semver(std::string_view text);

struct DevServer {
  std::string_view scheme;
  std::string_view host;
  std::uint16_t port = 0;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> csp;      // none: no Content-Security-Policy anywhere
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool with_global_api = true;
  DevServer dev_server;       // never read at run time
  std::string frontend_dist;  // where the asset table was made from
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // service name -> settings
};

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  AppConfig config;
  PackageRecord package;
  std::optional<ImageView> app_icon;
  ImageView default_window_icon;
  std::optional<ImageView> tray_icon;
  Permissions permissions;
  // When set, `permissions` is made by it at the first built-in command instead: building the
  // table is work that a start showing no page never needs.
  std::function<Permissions()> permissions_source;
  AssetTable assets;
  std::vector<std::string_view> global_scripts;

  // The deep-link service's schemes: plugins["deep-link"]["desktop"]["schemes"].
  std::vector<std::string> deep_link_schemes() const;
};

// ---- implementation of the compile-time parser

namespace detail {
constexpr std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}
constexpr bool ident_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return s.front() != '.' && s.back() != '.';
}
}  // namespace detail

constexpr std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!detail::ident_chars(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!detail::ident_chars(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = detail::parse_number(text.substr(0, d1));
  auto b = detail::parse_number(text.substr(d1 + 1, d2 - d1 - 1));
  auto c = detail::parse_number(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

}  // namespace korvel
