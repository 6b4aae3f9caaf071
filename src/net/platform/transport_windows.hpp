#pragma once
// The WinHTTP transport with its calls that decide the proxy's authentication handed in, so a
// test records what the transport asks of WinHTTP (Wine neither enforces a logon policy nor
// has the user's Windows credentials). Windows only.
#include "net/transport.hpp"

#include <windows.h>
#include <winhttp.h>

#include <functional>

namespace varn::net {

struct WinHttpCalls {
  std::function<BOOL(HINTERNET request, DWORD option, void* value, DWORD size)> set_option;
  std::function<BOOL(HINTERNET request, DWORD* supported, DWORD* first, DWORD* target)> query_auth_schemes;
  std::function<BOOL(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password)> set_credentials;
};

// The system's own WinHttpSetOption, WinHttpQueryAuthSchemes and WinHttpSetCredentials.
WinHttpCalls system_winhttp_calls();

base::Result<std::shared_ptr<HttpTransport>> make_winhttp_transport(const TransportConfig& config, WinHttpCalls calls);

}  // namespace varn::net
