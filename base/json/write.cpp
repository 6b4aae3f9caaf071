#include "base/json/write.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace base::json {

Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<Json::const_iterator> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
  // Byte order: compare as unsigned bytes whatever the signedness of char.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const std::string& x = a.key();
    const std::string& y = b.key();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
      return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    });
  });
  Json out = Json::object();
  for (const auto& it : members) out[it.key()] = sorted(it.value());
  return out;
}

}  // namespace base::json
