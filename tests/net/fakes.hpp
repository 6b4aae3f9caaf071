#pragma once
#include "net/proxy.hpp"

#include <map>
#include <string>
#include <vector>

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

class FakeSystemProxy final : public SystemProxySource {
 public:
  std::optional<SystemProxyConfig> config;
  base::Result<std::optional<std::string>> lookup = std::optional<std::string>();
  std::vector<AutoProxySettings> lookups;

  std::optional<SystemProxyConfig> read_config() override { return config; }
  base::Result<std::optional<std::string>> proxy_for_url(const std::string&,
                                                         const AutoProxySettings& options) override {
    lookups.push_back(options);
    return lookup;
  }
};

}  // namespace varn::net::testing
