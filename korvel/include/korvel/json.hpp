#pragma once
// JSON values of the framework: ordered, so records keep their members in declaration order.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 is replaced, so writing never throws.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether the text is exactly one JSON value (white space around it allowed) with its strings
// in well-formed UTF-8, checked without building a tree.
bool is_json_text(std::string_view text) noexcept;

// Where one value lies in a text: its first byte and its length.
struct JsonSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The elements of a text that is exactly one JSON array, checked as is_json_text checks;
// nullopt for any other text.
std::optional<std::vector<JsonSpan>> json_array_elements(std::string_view text);

}  // namespace korvel
