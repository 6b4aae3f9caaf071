#include "core/opener.hpp"

namespace korvel::detail {

bool opener_allows(std::string_view url) {
  // The longest scheme with its separator is "https://": eight characters decide.
  std::string lower(url.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:") ||
         lower.starts_with("tel:");
}

Result<Unit> check_opener_url(std::string_view url) {
  if (!opener_allows(url)) return err("only http, https, mailto and tel addresses are opened");
  return Unit{};
}

}  // namespace korvel::detail
