/*
 * Parses absolute URLs into Url fields and writes them back as text. parse_url cleans the input,
 * reads the scheme and cuts off the fragment. It then reads the authority (userinfo, port, host),
 * then the query, and finally the path, percent-encoding each piece with the set that component
 * needs. Hosts go through parse_host, which chooses IPv6, an opaque host, IPv4 or a lower-cased
 * domain. Paths go through parse_path, which resolves "." and ".." segments. serialize joins the
 * stored pieces again, so href of a parsed URL is its canonical text.
 */
#include "base/text/url.hpp"

#include "base/text/utf.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace base::text {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t port;
};
// The default ports let parse_url drop a port equal to the default and let port_or_default supply
// it.
constexpr std::array<SpecialScheme, 5> kSpecial = {
    {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// Percent-encode sets: which bytes a component writes as %XX.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Every set encodes C0 controls, DEL and all non-ASCII bytes, and each case adds its own printable
// characters. SpecialQuery and Path extend Query, and Userinfo extends Path, so Userinfo encodes
// the most.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Appends to out so a caller can build a result in place. Bytes outside the set are copied as they
// are; '%' is in no set, so an existing "%41" stays "%41".
void encode_into(std::string& out, std::string_view s, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  encode_into(out, s, set);
  return out;
}

// These characters are refused in any host, opaque or not. forbidden_domain_char adds controls,
// '%' and DEL for special-scheme domains, which are checked after percent decoding.
bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// --- IPv4 ---

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // Reads one dotted part as decimal, as hex after "0x", or as octal after a leading zero. For
  // example, "0x1F" is 31, "017" is 15 and "08" fails. A bare "0x" leaves nothing to read and
  // gives 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Past 256 × 0xFFFFFFFF no part can fit, so the loop stops without reading the rest and
    // parse_ipv4 rejects the number. Stopping early also keeps the 64-bit value from growing
    // without bound on long digit strings.
    if (value > 0xFFFFFFFFull * 256) return value;  // already too large; stop growing
  }
  return value;
}

// At least one part always comes back: "" gives {""} and "a." gives {"a", ""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a special host must be read as IPv4: the last label, ignoring one trailing empty
// label, is all digits or a valid ipv4_number. "example.com" gives false, while "1.2.3.4." and
// "foo.0x10" give true; "foo.0x10" then fails in parse_ipv4.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is allowed: "1.2.3.4." has the parts "1", "2", "3", "4".
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return err("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err("invalid IPv4 address");
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return err("invalid IPv4 address");
  std::uint64_t ip = numbers.back();
  // Each earlier number is one byte placed from the top: numbers[0] at bits 24-31, numbers[1] at
  // 16-23.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

// --- IPv6 ---

Result<std::string> parse_ipv6(std::string_view in) {
  const auto bad = [] { return err("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // compress is the piece index where "::" stood; the pieces written after it are moved to the end
  // once parsing is done.
  int compress = -1;
  std::size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  // Each pass reads either one piece of up to four hex digits and its following ':', or the second
  // ':' of a "::".
  while (p < in.size()) {
    if (piece == 8) return bad();
    if (in[p] == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0) return bad();
      // The digits just read as hex begin a dotted IPv4 part, so parsing steps back and rereads
      // them as decimal octets.
      p -= static_cast<std::size_t>(length);
      // The four octets need two pieces, so they must begin at piece 6 or earlier.
      if (piece > 6) return bad();
      int seen = 0;
      while (p < in.size()) {
        int v = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4)
            ++p;
          else
            return bad();
        }
        if (p >= in.size() || !is_digit(in[p])) return bad();
        while (p < in.size() && is_digit(in[p])) {
          const int d = in[p] - '0';
          if (v == -1)
            v = d;
          else if (v == 0)
            return bad();  // no leading zeros
          else
            v = v * 10 + d;
          if (v > 255) return bad();
          ++p;
        }
        a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 256 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      break;
    }
    // A ':' after a piece must be followed by more text; a trailing single ':' or any other
    // character fails.
    if (p < in.size() && in[p] == ':') {
      ++p;
      if (p >= in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must have been given.
    return bad();
  }
  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Jumps past a zero run, or moves one step past a nonzero piece.
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run; the run is maximal, so the first nonzero piece ends
    // it.
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run already wrote its ':', so one more makes "::". At index 0 both
      // colons come from here: the earlier example serialises as "[::ffff:c0a8:1]", and "1::" as
      // "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(a[static_cast<std::size_t>(i)]));
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_host(std::string_view host, bool special) {
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return err("invalid IPv6 address");
    return parse_ipv6(host.substr(1, host.size() - 2));
  }
  if (!special) {
    for (const char c : host)
      if (forbidden_host_char(c)) return err("forbidden character in host");
    // An empty opaque host is accepted and stored as a present but empty host.
    return encode(host, Set::C0);
  }
  if (host.empty()) return err("empty host");
  // Decoding comes before the checks, so an escaped forbidden character such as "%2F" is refused
  // like a literal '/'.
  std::string domain = percent_decode(host);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return err("internationalised domain names are not supported");
    if (forbidden_domain_char(c)) return err("forbidden character in host");
    c = lower(c);
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
// Dot segments match in escaped form too, case-insensitively: "%2E" counts as "." and ".%2e"
// counts as "..".
bool single_dot(std::string_view s) { return s == "." || lower_copy(s) == "%2e"; }
bool double_dot(std::string_view s) {
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  const std::string l = lower_copy(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path after the authority (or after "scheme:" when it starts with '/'), dot segments
// resolved. Empty input gives an empty path (special schemes write it as "/").
std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  if (in.empty()) return special ? "/" : "";
  // Skip the leading separator; a special path that does not start with one still is a path.
  if (in.front() == '/' || (special && in.front() == '\\')) in.remove_prefix(1);
  for (;;) {
    std::size_t end = 0;
    while (end < in.size() && in[end] != '/' && !(special && in[end] == '\\')) ++end;
    const std::string_view seg = in.substr(0, end);
    const bool last = end == in.size();
    // ".." drops the previous segment, but never goes above the root. As the last segment it
    // leaves an empty one, so the path keeps its trailing '/': "/a/b/.." gives "/a/".
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      // Empty segments are kept, so "/a//b" stays "/a//b".
      segments.push_back(encode(seg, Set::Path));
    }
    if (last) break;
    in.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound check makes sure both hex digits exist: "%41" gives "A", while "%4" and a trailing
    // "%" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  if (port_) return port_;
  if (const auto* s = find_special(scheme_)) return s->port;
  return std::nullopt;
}

std::string Url::serialize(bool credentials) const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // Userinfo is written only when asked for and non-empty. The password comes after ':' only
    // when set, so a URL with only a password writes ":p@".
    if (credentials && (!username_.empty() || !password_.empty())) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out += "/.";  // keeps "//x" from reading back as an authority
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::href() const { return serialize(true); }
std::string Url::href_without_credentials() const { return serialize(false); }

Result<Url> parse_url(std::string_view raw) {
  // Leading/trailing C0 controls and spaces go, tabs and newlines anywhere go, and ill-formed
  // UTF-8 reads as U+FFFD (which is then percent-encoded like any non-ASCII character).
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (const char c : utf8_lossy(raw))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  Url url;
  std::size_t i = 0;
  // Only "letter, then scheme characters, then ':'" is absolute; any other input would need a
  // base, and parse_url takes none.
  if (s.empty() || !is_alpha(s[0])) return err("relative URL without a base");
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return err("relative URL without a base");
  // The scheme is lower-cased before the lookup, so "HTTPS:" is special.
  for (std::size_t k = 0; k < i; ++k) url.scheme_ += lower(s[k]);
  if (url.scheme_ == "file") return err("file URLs are not supported");
  const SpecialScheme* special = find_special(url.scheme_);
  url.special_ = special != nullptr;
  s.remove_prefix(i + 1);

  // Fragment and query come off the end first: nothing before them can contain '#'.
  if (const std::size_t hash = s.find('#'); hash != std::string_view::npos) {
    url.fragment_ = encode(s.substr(hash + 1), Set::Fragment);
    s = s.substr(0, hash);
  }
  bool has_authority = false;
  if (url.special_) {
    // Special schemes take the authority even when the slashes are missing or doubled.
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
    has_authority = true;
  } else if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < s.size() && s[end] != '/' && s[end] != '?' && !(url.special_ && s[end] == '\\')) ++end;
    std::string_view authority = s.substr(0, end);
    s.remove_prefix(end);
    // The last '@' splits userinfo from host, so in "a@b@h" the user is "a@b", encoded as "a%40b".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      // The first ':' separates user and password; later colons stay in the password, encoded as
      // "%3A".
      const std::size_t colon = userinfo.find(':');
      url.username_ = encode(userinfo.substr(0, colon), Set::Userinfo);
      if (colon != std::string_view::npos) url.password_ = encode(userinfo.substr(colon + 1), Set::Userinfo);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return err("credentials without a host");
    }
    // The port starts at the first ':' outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[')
        in_brackets = true;
      else if (authority[k] == ']')
        in_brackets = false;
      else if (authority[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      const std::string_view port_text = authority.substr(colon + 1);
      // ":8080" with nothing before it fails here, before the host is parsed.
      if (host_text.empty()) return err("port without a host");
      std::uint32_t port = 0;
      for (const char c : port_text) {
        if (!is_digit(c)) return err("invalid port");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // The range is checked after every digit, so the value stays at most 65535 before the next
        // multiply and cannot overflow.
        if (port > 65535) return err("port out of range");
      }
      if (!port_text.empty() && !(special && port == special->port)) url.port_ = static_cast<std::uint16_t>(port);
    }
    // The port has already been split off, so "[::1]:8080" gives the host text "[::1]".
    auto host = parse_host(host_text, url.special_);
    if (!host.ok()) return err(std::move(host).error());
    url.host_ = std::move(*host);
  }

  // The first '?' after the authority starts the query; later '?' characters stay in the query as
  // written.
  const std::size_t q = s.find('?');
  const std::string_view path = s.substr(0, q);
  if (q != std::string_view::npos) url.query_ = encode(s.substr(q + 1), url.special_ ? Set::SpecialQuery : Set::Query);
  if (!has_authority && !path.empty() && path.front() != '/') {
    // "mailto:x": the path is opaque, only controls and non-ASCII are encoded; trailing
    // spaces of such a path go when nothing follows it.
    url.opaque_path_ = true;
    std::string_view p = path;
    if (!url.query_ && !url.fragment_)
      while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    url.path_ = encode(p, Set::C0);
  } else {
    // Special URLs always get a path of at least "/". A non-special URL with nothing after its
    // authority keeps an empty path.
    url.path_ = parse_path(path, url.special_);
  }
  return url;
}

}  // namespace base::text
