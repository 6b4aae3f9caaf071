#include "net/platform/platform.hpp"

#include "base/text/utf.hpp"

#include <cstdlib>

namespace varn::net {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !base::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

std::shared_ptr<Environment> make_platform_environment() { return std::make_shared<ProcessEnvironment>(); }

}  // namespace varn::net
