// The Windows transport: WinHTTP, with the operating system's TLS and certificate checks.
#include "net/platform/transport_windows.hpp"

#include "base/os/platform/text_windows.hpp"
#include "base/text/url.hpp"
#include "net/platform/platform.hpp"
#include "net/winhttp_rules.hpp"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace varn::net {

using base::err;
using base::Result;

namespace {

using base::os::wide;
using Clock = std::chrono::steady_clock;

// The "Date" header as WinHTTP parsed it (UTC); a text it could not read may come back as a
// time that is no date at all.
std::optional<std::chrono::sys_seconds> to_sys_seconds(const SYSTEMTIME& t) {
  using namespace std::chrono;
  const year_month_day date(year(t.wYear), month(t.wMonth), day(t.wDay));
  if (!date.ok() || t.wYear < 1970 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 60) return std::nullopt;
  return sys_days(date) + hours(t.wHour) + minutes(t.wMinute) + seconds(t.wSecond);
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

// The request handle as a cancel signal may close it from another thread, which makes a blocked
// WinHTTP call on it return. It is closed only while a call is in progress on it: between the
// steps the sending thread sees the signal itself, so a handle value closed here is never
// handed to WinHTTP again (it could by then name another request's handle).
class CancellableRequest {
 public:
  CancellableRequest(HINTERNET h, CancelSignal* signal) : h_(h), signal_(signal) {}
  CancellableRequest(const CancellableRequest&) = delete;
  CancellableRequest& operator=(const CancellableRequest&) = delete;
  ~CancellableRequest() {
    hook_ = CancelSignal::Hook();  // no close from the signal past this point
    if (!closed_) WinHttpCloseHandle(h_);
  }

  HINTERNET get() const { return h_; }
  void listen() {
    if (signal_) hook_ = signal_->on_cancel([this] { close_if_busy(); });
  }
  // Before a step: false when the signal is raised (the step is not taken).
  bool enter() {
    std::lock_guard lock(mutex_);
    if (signal_ && signal_->cancelled()) return false;
    busy_ = true;
    return true;
  }
  // After a step: false when the signal was raised meanwhile; nothing more may use the handle.
  bool leave() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    return !(signal_ && signal_->cancelled());
  }

 private:
  void close_if_busy() {
    std::lock_guard lock(mutex_);
    if (busy_ && !closed_) closed_ = WinHttpCloseHandle(h_) != FALSE;
  }

  HINTERNET h_;
  CancelSignal* signal_;
  std::mutex mutex_;
  bool busy_ = false;
  bool closed_ = false;
  CancelSignal::Hook hook_;
};

using winhttp::describe;
using winhttp::failure;

// The portable rules carry WinHTTP's numbers written out.
static_assert(winhttp::kErrorTimeout == ERROR_WINHTTP_TIMEOUT &&
              winhttp::kErrorInvalidUrl == ERROR_WINHTTP_INVALID_URL &&
              winhttp::kErrorUnrecognizedScheme == ERROR_WINHTTP_UNRECOGNIZED_SCHEME &&
              winhttp::kErrorNameNotResolved == ERROR_WINHTTP_NAME_NOT_RESOLVED &&
              winhttp::kErrorCannotConnect == ERROR_WINHTTP_CANNOT_CONNECT &&
              winhttp::kErrorConnectionError == ERROR_WINHTTP_CONNECTION_ERROR &&
              winhttp::kErrorResendRequest == ERROR_WINHTTP_RESEND_REQUEST &&
              winhttp::kErrorSecureCertDateInvalid == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID &&
              winhttp::kErrorSecureCertCnInvalid == ERROR_WINHTTP_SECURE_CERT_CN_INVALID &&
              winhttp::kErrorClientAuthCertNeeded == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED &&
              winhttp::kErrorSecureInvalidCa == ERROR_WINHTTP_SECURE_INVALID_CA &&
              winhttp::kErrorSecureCertRevFailed == ERROR_WINHTTP_SECURE_CERT_REV_FAILED &&
              winhttp::kErrorInvalidServerResponse == ERROR_WINHTTP_INVALID_SERVER_RESPONSE &&
              winhttp::kErrorRedirectFailed == ERROR_WINHTTP_REDIRECT_FAILED &&
              winhttp::kErrorSecureChannelError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
              winhttp::kErrorSecureInvalidCert == ERROR_WINHTTP_SECURE_INVALID_CERT &&
              winhttp::kErrorSecureCertRevoked == ERROR_WINHTTP_SECURE_CERT_REVOKED &&
              winhttp::kErrorSecureFailure == ERROR_WINHTTP_SECURE_FAILURE &&
              winhttp::kErrorSecureCertWrongUsage == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE &&
              winhttp::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(winhttp::kSchemeBasic == WINHTTP_AUTH_SCHEME_BASIC && winhttp::kSchemeNtlm == WINHTTP_AUTH_SCHEME_NTLM &&
              winhttp::kSchemeDigest == WINHTTP_AUTH_SCHEME_DIGEST &&
              winhttp::kSchemeNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE &&
              winhttp::kTargetServer == WINHTTP_AUTH_TARGET_SERVER &&
              winhttp::kTargetProxy == WINHTTP_AUTH_TARGET_PROXY);
static_assert(winhttp::kAutologonMedium == WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM &&
              winhttp::kAutologonLow == WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW &&
              winhttp::kAutologonHigh == WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH &&
              winhttp::kStatusProxyAuthRequired == HTTP_STATUS_PROXY_AUTH_REQ);

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(TransportConfig config, HINTERNET session, WinHttpCalls calls)
      : config_(std::move(config)), session_(session), calls_(std::move(calls)) {}

  Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const ProxyAnswer& proxy) override {
    if (request.cancel && request.cancel->cancelled()) return base::Err{cancelled_failure()};
    const auto deadline = Clock::now() + config_.request_timeout;
    auto url = base::text::parse_url(request.url);
    if (!url || !url->host() || (url->scheme() != "http" && url->scheme() != "https")) {
      return base::Err{
          HttpFailure{describe(ERROR_WINHTTP_INVALID_URL), {url ? "not an http or https URL" : url.error()}}};
    }
    if (proxy && proxy->scheme() != "http") {
      // WinHTTP speaks only to http proxies; going direct would bypass the user's proxy.
      return base::Err{
          HttpFailure{.description = "Unsupported proxy scheme", .causes = {proxy->scheme()}, .connect = true}};
    }
    std::string host = *url->host();
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    Handle connection(WinHttpConnect(session_.h, wide(host).c_str(), *url->port_or_default(), 0));
    if (!connection.h)
      return base::Err{failure(GetLastError(), "WinHttpConnect", {.before_head = true, .connecting = true})};
    std::string target = url->path();
    if (url->query()) target += "?" + *url->query();
    HINTERNET opened = WinHttpOpenRequest(connection.h, wide(request.method).c_str(), wide(target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          url->scheme() == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (!opened) return base::Err{failure(GetLastError(), "WinHttpOpenRequest", {.before_head = true})};
    CancellableRequest req(opened, request.cancel.get());
    req.listen();

    const int connect_ms = static_cast<int>(config_.connect_timeout.count());
    set_timeouts(req.get(), connect_ms, remaining(deadline));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    calls_.set_option(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    std::wstring proxy_name, proxy_user, proxy_password;
    const bool explicit_credentials = proxy && !proxy->username().empty();
    if (proxy) {
      proxy_name = wide(*proxy->host() + ":" + std::to_string(*proxy->port_or_default()));
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<LPWSTR>(proxy_name.c_str()),
                              const_cast<LPWSTR>(L"")};
      calls_.set_option(req.get(), WINHTTP_OPTION_PROXY, &info, sizeof info);
      // Those of the proxy's address go only to the proxy's challenge, once (below): set as
      // options up front, WinHTTP would answer a challenge itself and then hand us another.
      if (explicit_credentials) {
        proxy_user = wide(base::text::percent_decode(proxy->username()));
        proxy_password = wide(base::text::percent_decode(proxy->password()));
      }
    }
    // The user's Windows sign-in answers a proxy's challenge (below) and nobody else's.
    DWORD logon = winhttp::autologon_policy(proxy.has_value());
    calls_.set_option(req.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    std::wstring headers;  // the user agent comes from the session
    for (const auto& [name, value] : request.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
    const std::string& body = request.body ? *request.body : empty_;

    DWORD status = 0;
    SYSTEMTIME date{};
    bool dated = false;
    // WinHTTP hands the proxy's 407 to the program: it is answered once, with the user's
    // Windows credentials or those of the proxy's address, and the request sent again. A
    // second 407 is the answer. WinHTTP may ask for the request again itself (a step of
    // Negotiate or NTLM, a connection it closed): that is done a few times.
    for (winhttp::SendRounds rounds;;) {
      // Every round under what is left of the exchange's time: a proxy's challenges never
      // make it longer.
      const int left = remaining(deadline);
      if (left <= 0)
        return base::Err{
            failure(ERROR_WINHTTP_TIMEOUT, "WinHttpSendRequest", {.before_head = true, .connecting = true})};
      set_timeouts(req.get(), connect_ms, left);
      if (!req.enter()) return base::Err{cancelled_failure()};
      const BOOL sent = WinHttpSendRequest(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                           body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                           static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
      winhttp::SendOutcome outcome;
      if (!sent) outcome = {GetLastError(), "WinHttpSendRequest", {.before_head = true, .connecting = true}};
      if (!req.leave()) return base::Err{cancelled_failure()};
      if (!req.enter()) return base::Err{cancelled_failure()};
      if (sent && !WinHttpReceiveResponse(req.get(), nullptr))
        outcome = {GetLastError(), "WinHttpReceiveResponse", {.before_head = true}};
      // WinHTTP takes the code from the status line of the final head, past any 1xx head.
      DWORD size = sizeof status, date_size = sizeof date;
      status = 0;
      dated = false;
      if (outcome.error == 0) {
        WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        dated = WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_DATE | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &date, &date_size, WINHTTP_NO_HEADER_INDEX) != FALSE;
        outcome.status = static_cast<int>(status);
      }
      if (!req.leave()) return base::Err{cancelled_failure()};
      auto next = winhttp::next_step(rounds, outcome, proxy.has_value());
      if (!next) return base::Err{std::move(next.error())};
      if (*next == winhttp::NextStep::Answer) break;
      if (*next == winhttp::NextStep::AnswerProxyChallenge) {
        if (!answer_proxy_challenge(req.get(), explicit_credentials, proxy_user, proxy_password)) break;
        // The challenge's body is read here, under the deadline, before the request goes again:
        // WinHTTP would otherwise drain it itself, without end when it never ends.
        auto drained = read_body(req, deadline, connect_ms, nullptr, {.before_head = true});
        if (drained.kind == BodyRead::Cancelled) return base::Err{cancelled_failure()};
        if (drained.kind == BodyRead::Failed) return base::Err{std::move(drained.failure)};
        if (drained.kind == BodyRead::TooLarge) break;  // not worth answering: the 407 is the answer
      }
    }

    HttpResponse response;
    response.status = static_cast<int>(status);
    if (dated) response.date = to_sys_seconds(date);
    if (status < 200 || status > 299) return response;  // the body is not read
    auto read = read_body(req, deadline, connect_ms, &response.body, {});
    if (read.kind == BodyRead::Cancelled) return base::Err{cancelled_failure()};
    if (read.kind == BodyRead::Failed) response.body_error = std::move(read.failure);
    if (read.kind == BodyRead::TooLarge)
      response.body_error = HttpFailure{"Answer body larger than " + std::to_string(config_.max_body_bytes) + " bytes",
                                        {}};
    if (response.body_error) response.body.clear();
    return response;
  }

  ~WinHttpTransport() override = default;

 private:
  // Sets the credentials for the proxy's scheme; false when none of its schemes can be answered.
  bool answer_proxy_challenge(HINTERNET request, bool explicit_credentials, const std::wstring& user,
                              const std::wstring& password) {
    DWORD supported = 0, first = 0, target = 0;
    if (!calls_.query_auth_schemes(request, &supported, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
      return false;
    const DWORD scheme = winhttp::proxy_auth_scheme(supported, explicit_credentials);
    if (scheme == 0) return false;
    // No name and password: WinHTTP uses the signed-in user's own (the logon policy allows it).
    return calls_.set_credentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                  explicit_credentials ? user.c_str() : nullptr,
                                  explicit_credentials ? password.c_str() : nullptr) != FALSE;
  }

  struct BodyRead {
    enum Kind { Done, TooLarge, Failed, Cancelled } kind = Done;
    HttpFailure failure{};
  };
  // Reads the answer's body to its end (into `into`, or nowhere), at most the size limit, under
  // the deadline. Each step waits only for the next bytes to arrive and takes what is there, so
  // a peer that drips is met with a wait, never a busy loop, and the deadline is looked at
  // between its bytes however slowly they come.
  BodyRead read_body(CancellableRequest& req, Clock::time_point deadline, int connect_ms, std::string* into,
                     winhttp::CallStage stage) {
    char buffer[16384];
    std::size_t total = 0;
    while (true) {
      const int left = remaining(deadline);
      if (left <= 0) return {BodyRead::Failed, failure(ERROR_WINHTTP_TIMEOUT, "WinHttpReadData", stage)};
      if (!req.enter()) return {BodyRead::Cancelled};
      set_timeouts(req.get(), connect_ms, left);
      DWORD available = 0, got = 0;
      const char* call = "WinHttpQueryDataAvailable";
      BOOL ok = WinHttpQueryDataAvailable(req.get(), &available);
      if (ok && available > 0) {
        call = "WinHttpReadData";
        ok = WinHttpReadData(req.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &got);
      }
      const DWORD error = ok ? 0 : GetLastError();
      if (!req.leave()) return {BodyRead::Cancelled};
      if (!ok) return {BodyRead::Failed, failure(error, call, stage)};
      if (got == 0) return {};  // the end
      total += got;
      if (total > config_.max_body_bytes) return {BodyRead::TooLarge};
      if (into) into->append(buffer, got);
    }
  }

  static int remaining(Clock::time_point deadline) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  }
  void set_timeouts(HINTERNET h, int connect_ms, int left_ms) {
    const int total = left_ms > 0 ? left_ms : 1;
    WinHttpSetTimeouts(h, connect_ms < total ? connect_ms : total, connect_ms < total ? connect_ms : total, total,
                       total);
    // The wait for the answer's head has a limit of its own (90 s unless set).
    DWORD head_ms = static_cast<DWORD>(total);
    calls_.set_option(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
  }

  TransportConfig config_;
  Handle session_;
  WinHttpCalls calls_;
  const std::string empty_;
};

}  // namespace

WinHttpCalls system_winhttp_calls() {
  return WinHttpCalls{
      [](HINTERNET h, DWORD option, void* value, DWORD size) { return WinHttpSetOption(h, option, value, size); },
      [](HINTERNET h, DWORD* supported, DWORD* first, DWORD* target) {
        return WinHttpQueryAuthSchemes(h, supported, first, target);
      },
      [](HINTERNET h, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password) {
        return WinHttpSetCredentials(h, target, scheme, user, password, nullptr);
      }};
}

Result<std::shared_ptr<HttpTransport>> make_winhttp_transport(const TransportConfig& config, WinHttpCalls calls) {
  if (config.extra_trust_anchor) return err("an extra trust anchor is not supported by the WinHTTP transport");
  HINTERNET session = WinHttpOpen(wide(config.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return err("WinHttpOpen failed with " + std::to_string(GetLastError()));
  return std::shared_ptr<HttpTransport>(std::make_shared<WinHttpTransport>(config, session, std::move(calls)));
}

Result<std::shared_ptr<HttpTransport>> make_platform_transport(const TransportConfig& config) {
  return make_winhttp_transport(config, system_winhttp_calls());
}

}  // namespace varn::net
