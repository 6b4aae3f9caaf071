#pragma once
// Compact JSON text as the program writes it: no white space, records in declaration order
// (build them as ordered_json), non-ASCII as raw UTF-8, invalid UTF-8 replaced. Never throws.
#include <nlohmann/json.hpp>

#include <string>

namespace base::json {

using Json = nlohmann::ordered_json;

inline std::string write(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A copy whose objects, at every depth, hold their members in ascending byte order of the keys.
Json sorted(const Json& value);

// For values built member by member: written with sorted keys, otherwise as write().
inline std::string write_sorted(const Json& value) { return write(sorted(value)); }

}  // namespace base::json
