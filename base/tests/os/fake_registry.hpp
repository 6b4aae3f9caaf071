#pragma once
// An in-memory registry for tests of registry readers. Key and value names compare without
// regard to ASCII case, as Windows compares them.
#include "base/os/registry.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

namespace base::os {

class FakeRegistry final : public Registry {
 public:
  void set(RegistryHive hive, std::string_view key, std::string_view name, RegistryValue value) {
    values_[{hive, fold(key), fold(name)}] = std::move(value);
  }
  void set_text(RegistryHive hive, std::string_view key, std::string_view name, std::u16string_view text,
                std::uint32_t type = kRegSz) {
    RegistryValue value{type, {}};
    for (char16_t unit : text) {
      value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    value.data.insert(value.data.end(), {0, 0});
    set(hive, key, name, std::move(value));
  }

  Result<RegistryValue, OsError> read_value(RegistryHive hive, std::string_view key, std::string_view name) override {
    ++reads;
    auto found = values_.find({hive, fold(key), fold(name)});
    if (found == values_.end())
      return Err<OsError>{OsError{kErrorFileNotFound, "The system cannot find the file specified. (os error 2)"}};
    return found->second;
  }

  int reads = 0;

 private:
  static std::string fold(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
  }
  std::map<std::tuple<RegistryHive, std::string, std::string>, RegistryValue> values_;
};

}  // namespace base::os
