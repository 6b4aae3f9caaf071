#pragma once
// Absolute URLs parsed and written back the way browsers do (the WHATWG URL rules), for proxy
// texts, sign-in callback links and deep links. Special schemes (http, https, ws, wss, ftp) get
// a lower-cased host, IPv4/IPv6 hosts in canonical form, the default port dropped and "/" for
// an empty path; other schemes keep their host as written ("plovanti-desktop://auth/callback").
// Not supported: file URLs and internationalised (non-ASCII) domain names; both fail to parse.
#include "base/runtime/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::text {

class Url {
 public:
  // Lower case, without the ':'.
  const std::string& scheme() const noexcept { return scheme_; }
  // Percent-encoded as written back.
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  // Serialised host: lower-cased domain, dotted IPv4, bracketed IPv6 ("[::1]"), or the opaque
  // host of another scheme; absent for URLs without an authority ("mailto:x").
  const std::optional<std::string>& host() const noexcept { return host_; }
  // The port as written, absent when not given or equal to the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The port, else the special scheme's default, else none.
  std::optional<std::uint16_t> port_or_default() const noexcept;
  // "/callback"; for a URL without authority and without leading '/', the opaque path ("x").
  const std::string& path() const noexcept { return path_; }
  // Without the '?' / '#'; absent when the URL has none (an empty one is present and empty).
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }
  bool is_special() const noexcept { return special_; }

  // The URL's text: "http://proxy:8080/".
  std::string href() const;
  // The text without user name and password, for logs.
  std::string href_without_credentials() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend Result<Url> parse_url(std::string_view input);
  std::string serialize(bool credentials) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;
  bool opaque_path_ = false;
};

// Parses an absolute URL; the error describes the fault without quoting the input.
Result<Url> parse_url(std::string_view input);

// %XX decoding as URLs use it: malformed escapes stay as written, '+' is not touched. The
// bytes come out as they are (they need not be UTF-8).
std::string percent_decode(std::string_view s);

}  // namespace base::text
