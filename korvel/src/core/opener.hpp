#pragma once
// The opener's rule for addresses, the same for the handle and for every backend: web pages,
// mail and phone links only, never a file or another program's scheme.
#include <korvel/result.hpp>

#include <string>
#include <string_view>

namespace korvel::detail {

// An address the desktop may be handed: its scheme is http, https, mailto or tel (any case).
bool opener_allows(std::string_view url);

// Ok for an address the opener takes, else the one refusal text it gives.
Result<Unit> check_opener_url(std::string_view url);

}  // namespace korvel::detail
