#pragma once
// The adapters of this build's platform, chosen by the start-up code.
#include "base/runtime/result.hpp"
#include "net/environment.hpp"
#include "net/system_proxy_source.hpp"
#include "net/transport.hpp"

#include <memory>

namespace varn::net {

// The process environment of this platform.
std::shared_ptr<Environment> make_platform_environment();
// This platform's settings: WinHTTP's user settings on Windows, the desktop's proxy settings
// on Linux.
std::shared_ptr<SystemProxySource> make_platform_system_proxy_source();
// libcurl or WinHTTP. Never follows redirects and never looks for proxies itself.
base::Result<std::shared_ptr<HttpTransport>> make_platform_transport(const TransportConfig& config);

}  // namespace varn::net
