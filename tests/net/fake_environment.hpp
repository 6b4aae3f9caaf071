#pragma once
// Environment variables the test sets.
#include "net/environment.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varn::net::testing {

// Names are case-sensitive here, so NO_PROXY and no_proxy are two variables.
class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace varn::net::testing
