#pragma once
// The process environment's variables, as the proxy decision reads them.
#include <optional>
#include <string>
#include <string_view>

namespace varn::net {

// Environment variables; a value that is unset or not valid Unicode is absent.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

}  // namespace varn::net
