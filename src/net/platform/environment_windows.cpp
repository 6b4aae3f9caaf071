#include "net/platform/platform.hpp"

#include "base/text/utf.hpp"

#include <windows.h>

#include <vector>

namespace varn::net {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    auto wide_name = base::text::utf8_to_utf16(name);
    if (!wide_name) return std::nullopt;
    const auto* n = reinterpret_cast<const wchar_t*>(wide_name->c_str());
    DWORD size = GetEnvironmentVariableW(n, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::vector<wchar_t> buffer(size);
    const DWORD got = GetEnvironmentVariableW(n, buffer.data(), size);
    if (got == 0 || got >= size) return std::nullopt;
    auto value = base::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), got));
    if (!value) return std::nullopt;
    return std::move(value).value();
  }
};

}  // namespace

std::shared_ptr<Environment> make_platform_environment() { return std::make_shared<ProcessEnvironment>(); }

}  // namespace varn::net
