#pragma once
// Compact JSON text as the program writes it: no white space, records in declaration order
// (build them as ordered_json), non-ASCII as raw UTF-8, invalid UTF-8 replaced. Never throws.
#include <nlohmann/json.hpp>

#include <string>

namespace varn::json {

using Json = nlohmann::ordered_json;

inline std::string write(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varn::json
