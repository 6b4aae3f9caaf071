// The Windows transport: WinHTTP, with the operating system's TLS and certificate checks.
#include "net/transport.hpp"

#include "text/form.hpp"
#include "text/utf.hpp"

#include <windows.h>
#include <winhttp.h>

#include <chrono>

namespace varn::net {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view s) {
  const std::u16string u = text::utf8_to_utf16_lossy(s);
  return std::wstring(u.begin(), u.end());
}

struct Handle {
  explicit Handle(HINTERNET h = nullptr) : h(h) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET h;
};

const char* describe(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_SECURE_FAILURE: return "The secure connection could not be established";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL scheme is not supported";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server response could not be parsed";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
    default: return "The request failed";
  }
}

bool is_connect_code(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

bool is_invalid_request(DWORD code) {
  return code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
         code == ERROR_WINHTTP_REDIRECT_FAILED || code == ERROR_INVALID_PARAMETER;
}

// `before_head`: the failure came before the answer's head, so there is no answer.
HttpFailure failure(DWORD code, const char* call, bool before_head, bool connecting) {
  HttpFailure f;
  f.description = describe(code);
  f.causes.push_back(std::string(call) + " failed with WinHTTP error " + std::to_string(code));
  f.timeout = code == ERROR_WINHTTP_TIMEOUT;
  f.connect = is_connect_code(code) || (f.timeout && connecting);
  f.transfer = before_head && !is_invalid_request(code);
  return f;
}

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(TransportConfig config, HINTERNET session) : config_(std::move(config)), session_(session) {}

  Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const ProxyAnswer& proxy) override {
    const auto deadline = Clock::now() + config_.request_timeout;
    auto url = text::parse_url(request.url);
    if (!url || !url->host() || (url->scheme() != "http" && url->scheme() != "https")) {
      return Err{HttpFailure{describe(ERROR_WINHTTP_INVALID_URL), {url ? "not an http or https URL" : url.error()}}};
    }
    if (proxy && proxy->scheme() != "http") {
      // WinHTTP speaks only to http proxies; going direct would bypass the user's proxy.
      return Err{HttpFailure{"Unsupported proxy scheme", {proxy->scheme()}, true, false, false}};
    }
    std::string host = *url->host();
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    Handle connection(WinHttpConnect(session_.h, wide(host).c_str(), *url->port_or_default(), 0));
    if (!connection.h) return Err{failure(GetLastError(), "WinHttpConnect", true, true)};
    std::string target = url->path();
    if (url->query()) target += "?" + *url->query();
    Handle req(WinHttpOpenRequest(connection.h, wide(request.method).c_str(), wide(target).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  url->scheme() == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return Err{failure(GetLastError(), "WinHttpOpenRequest", true, false)};

    const int connect_ms = static_cast<int>(config_.connect_timeout.count());
    set_timeouts(req.h, connect_ms, remaining(deadline));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    std::wstring proxy_name;
    if (proxy) {
      proxy_name = wide(*proxy->host() + ":" + std::to_string(*proxy->port_or_default()));
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<LPWSTR>(proxy_name.c_str()),
                              const_cast<LPWSTR>(L"")};
      WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY, &info, sizeof info);
      if (!proxy->username().empty()) {
        const std::wstring user = wide(text::percent_decode(proxy->username()));
        const std::wstring pass = wide(text::percent_decode(proxy->password()));
        WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                         static_cast<DWORD>(user.size()));
        WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(pass.c_str()),
                         static_cast<DWORD>(pass.size()));
      }
    }
    std::wstring headers;  // the user agent comes from the session
    for (const auto& [name, value] : request.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
    const std::string& body = request.body ? *request.body : empty_;
    if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
      return Err{failure(GetLastError(), "WinHttpSendRequest", true, true)};
    }
    if (!WinHttpReceiveResponse(req.h, nullptr)) return Err{failure(GetLastError(), "WinHttpReceiveResponse", true, false)};

    // WinHTTP takes the code from the status line of the final head, past any 1xx head.
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    HttpResponse response;
    response.status = static_cast<int>(status);
    if (status < 200 || status > 299) return response;  // the body is not read
    char buffer[16384];
    while (true) {
      const int left = remaining(deadline);
      if (left <= 0) {
        response.body_error = failure(ERROR_WINHTTP_TIMEOUT, "WinHttpReadData", false, false);
        break;
      }
      set_timeouts(req.h, connect_ms, left);
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer, sizeof buffer, &got)) {
        response.body_error = failure(GetLastError(), "WinHttpReadData", false, false);
        break;
      }
      if (got == 0) break;
      if (response.body.size() + got > config_.max_body_bytes) {
        response.body_error =
            HttpFailure{"Answer body larger than " + std::to_string(config_.max_body_bytes) + " bytes", {}};
        break;
      }
      response.body.append(buffer, got);
    }
    if (response.body_error) response.body.clear();
    return response;
  }

  ~WinHttpTransport() override = default;

 private:
  static int remaining(Clock::time_point deadline) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  }
  static void set_timeouts(HINTERNET h, int connect_ms, int left_ms) {
    const int total = left_ms > 0 ? left_ms : 1;
    WinHttpSetTimeouts(h, connect_ms < total ? connect_ms : total, connect_ms < total ? connect_ms : total, total, total);
    // The wait for the answer's head has a limit of its own (90 s unless set).
    DWORD head_ms = static_cast<DWORD>(total);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
  }

  TransportConfig config_;
  Handle session_;
  const std::string empty_;
};

}  // namespace

Result<std::shared_ptr<HttpTransport>> make_platform_transport(const TransportConfig& config) {
  if (config.extra_trust_anchor) return err("an extra trust anchor is not supported by the WinHTTP transport");
  HINTERNET session = WinHttpOpen(wide(config.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return err("WinHttpOpen failed with " + std::to_string(GetLastError()));
  return std::shared_ptr<HttpTransport>(std::make_shared<WinHttpTransport>(config, session));
}

}  // namespace varn::net
