#pragma once
// The system's proxy settings: WinHTTP's user settings on Windows, the desktop's on Linux.
#include "base/runtime/result.hpp"

#include <optional>
#include <string>

namespace varn::net {

// The user's proxy configuration as the system keeps it.
struct SystemProxyConfig {
  bool auto_detect = false;
  std::optional<std::string> script_url;  // automatic configuration script
  std::optional<std::string> proxy;       // manual proxy list ("host:port", "https=h:p;http=...")
};

// Where the automatic configuration is looked for.
struct AutoProxySettings {
  bool auto_detect = false;  // discovery through DHCP and DNS
  std::optional<std::string> script_url;
};

// The raw calls of the system's proxy facility; the decisions around them are portable.
class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // Absent when the settings cannot be read.
  virtual std::optional<SystemProxyConfig> read_config() = 0;
  // The proxy list the automatic configuration gives for the URL (absent: none, go direct);
  // an error when the lookup failed.
  virtual base::Result<std::optional<std::string>> proxy_for_url(const std::string& url,
                                                                 const AutoProxySettings& settings) = 0;
};

}  // namespace varn::net
