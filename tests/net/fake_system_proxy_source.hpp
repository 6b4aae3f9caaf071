#pragma once
// System proxy settings the test sets, recording each automatic-configuration lookup.
#include "net/system_proxy_source.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn::net::testing {

class FakeSystemProxySource final : public SystemProxySource {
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
