#pragma once
// application/x-www-form-urlencoded, both ways: token requests, authorise queries and the
// queries of sign-in callback links.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::text {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value: alphanumerics and *-._ stay, space becomes '+', other bytes %XX.
std::string form_urlencode_component(std::string_view s);
// name=value pairs joined by '&', in order.
std::string form_urlencode(const FormPairs& pairs);

// Splits on '&', skips empty pieces, splits each at its first '=', reads '+' as space and
// decodes %XX (malformed escapes stay as written); ill-formed UTF-8 becomes U+FFFD.
FormPairs form_urldecode(std::string_view s);

}  // namespace base::text
