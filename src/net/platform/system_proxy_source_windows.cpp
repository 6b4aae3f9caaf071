// Windows: the current user's proxy settings and automatic proxy lookup through WinHTTP.
#include "net/platform/platform.hpp"

#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#include <winhttp.h>

namespace varn::net {
namespace {

std::optional<std::string> take(LPWSTR s) {
  if (!s) return std::nullopt;
  std::string out = base::os::narrow(s);
  GlobalFree(s);
  return out;
}

class WinHttpProxySource final : public SystemProxySource {
 public:
  std::optional<SystemProxyConfig> read_config() override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
    SystemProxyConfig config;
    config.auto_detect = ie.fAutoDetect != FALSE;
    config.script_url = take(ie.lpszAutoConfigUrl);
    config.proxy = take(ie.lpszProxy);
    (void)take(ie.lpszProxyBypass);  // never consulted, only released
    return config;
  }

  base::Result<std::optional<std::string>> proxy_for_url(const std::string& url,
                                                         const AutoProxySettings& settings) override {
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return base::err("WinHttpOpen failed");
    const std::wstring wide_url = base::os::wide(url);
    const std::wstring wide_script = base::os::wide(settings.script_url.value_or(""));
    WINHTTP_AUTOPROXY_OPTIONS auto_options{};
    if (settings.auto_detect) {
      auto_options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      auto_options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (settings.script_url) {
      auto_options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      auto_options.lpszAutoConfigUrl = wide_script.c_str();
    }
    auto_options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const BOOL ok = WinHttpGetProxyForUrl(session, wide_url.c_str(), &auto_options, &info);
    const DWORD code = ok ? 0 : GetLastError();
    auto list = take(info.lpszProxy);
    (void)take(info.lpszProxyBypass);
    WinHttpCloseHandle(session);
    if (!ok) return base::err("WinHttpGetProxyForUrl failed with " + std::to_string(code));
    return list;
  }
};

}  // namespace

std::shared_ptr<SystemProxySource> make_platform_system_proxy_source() {
  return std::make_shared<WinHttpProxySource>();
}

}  // namespace varn::net
