#pragma once
// The per-user registry entries that make Windows open links of a URL scheme with the program.
// Portable: the adapter only writes what this computes.
#include <korvel/result.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace korvel::win32 {

struct RegistryEntry {
  std::string key;    // below HKEY_CURRENT_USER, backslash-separated
  std::string name;   // empty: the key's default value
  std::string value;  // REG_SZ text, or REG_EXPAND_SZ when expandable
  bool expandable = false;
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// The program file's path as the registry wants it: a leading "\\?\" is dropped when the rest
// is an ordinary drive path ("C:\..."); UNC and device forms stay as they are.
std::string without_verbatim_prefix(std::string_view path);

// A scheme as RFC 3986 spells one (a letter, then letters, digits, "+", "-" or "."), so the
// name cannot reach outside its own key.
bool valid_scheme(std::string_view scheme);

// The entries for one scheme: the key's description, "URL Protocol", DefaultIcon and the open
// command, in the order they are written. Fails for an invalid scheme or a path with a quote.
Result<std::vector<RegistryEntry>> url_scheme_entries(std::string_view scheme, std::string_view identifier,
                                                      std::string_view program_path);

}  // namespace korvel::win32
