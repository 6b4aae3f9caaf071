// The platform transport (libcurl on Linux, WinHTTP under Wine) against a loopback server
// that writes its heads byte for byte.
#include "net/fake_environment.hpp"
#include "net/fake_system_proxy_source.hpp"
#include "net/platform/platform.hpp"
#include "net/raw_http_server.hpp"
#include "net/transport.hpp"
#ifdef _WIN32
#include "net/platform/transport_windows.hpp"
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <ctime>
#include <future>
#include <thread>

namespace varn::net {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;

std::shared_ptr<HttpTransport> transport(std::chrono::milliseconds request_timeout = 30s) {
  TransportConfig config;
  config.user_agent = "varn-test";
  config.request_timeout = request_timeout;
  auto made = make_platform_transport(config);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return std::move(made).value();
}

// The status is the one on the line that opens the final head; a header line that only looks
// like a status line, an interim head's lines and a trailer never change it.
// The server's clock as its answer states it; an unreadable or missing Date is none.
TEST(TransportDate, ComesFromTheFinalHeadsDateHeader) {
  const struct {
    const char* name;
    std::string head;
    std::optional<std::int64_t> date;  // Unix seconds
  } cases[] = {
      {"IMF-fixdate", "HTTP/1.1 200 OK\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n", 784887151},
      {"lower-case name, another year", "HTTP/1.1 200 OK\r\ndate: Fri, 01 Jan 2027 00:00:00 GMT\r\n", 1798761600},
      {"on a failure too", "HTTP/1.1 503 Service Unavailable\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n", 784887151},
      {"none", "HTTP/1.1 200 OK\r\n", std::nullopt},
#ifndef _WIN32
      // Wine's WinHTTP reads any text as some time (not the transport's code).
      {"unreadable", "HTTP/1.1 200 OK\r\nDate: soon\r\n", std::nullopt},
#endif
  };
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server;
    server.answer("/x", c.head + "Content-Length: 2\r\n\r\n{}");
    ASSERT_GT(server.start(), 0);
    auto r = t->send({"GET", server.origin() + "/x", {}, std::nullopt}, std::nullopt);
    ASSERT_TRUE(r) << r.error().description;
    ASSERT_EQ(r->date.has_value(), c.date.has_value());
    if (c.date) {
      EXPECT_EQ(r->date->time_since_epoch().count(), *c.date);
    }
  }
}

TEST(TransportStatus, ComesFromTheStatusLineOfTheFinalHead) {
  struct Case {
    const char* name;
    std::string head_and_body;
    int status;
    std::string body;  // read only for a success
  };
  const Case cases[] = {
      {"header line HTTP/1.1: 200 OK",
       "HTTP/1.1 503 Service Unavailable\r\nHTTP/1.1: 200 OK\r\nContent-Length: 2\r\n\r\n{}", 503, ""},
      {"header line HTTP/x: 204", "HTTP/1.1 401 Unauthorized\r\nHTTP/x: 204\r\nContent-Length: 0\r\n\r\n", 401, ""},
#ifndef _WIN32
      // Wine's own WinHTTP parser gets these wrong (not the transport's code): it reads the
      // blank line of the first into the body, refuses an unasked-for 100 head, and after a
      // 100 head takes a header line starting with "HTTP/" for the status line.
      {"header line HTTP/1.0: 500 after a success",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nHTTP/1.0: 500 Internal Server Error\r\n\r\n{}", 200, "{}"},
      {"100 Continue, then the final head",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", 201, "{}"},
      {"interim head with a hostile line, then a failure",
       "HTTP/1.1 100 Continue\r\nHTTP/1.1: 200 OK\r\n\r\nHTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
       503, ""},
#endif
      {"trailer after a chunked success",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nHTTP/1.1: 500 Internal Server "
       "Error\r\n\r\n",
       200, "{}"},
  };
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server;
    server.answer("/x", c.head_and_body);
    ASSERT_GT(server.start(), 0);
    auto r = t->send({"POST", server.origin() + "/x", {{"Content-Type", "application/json"}}, "{}"}, std::nullopt);
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_FALSE(r->body_error);
  }
}

#ifdef _WIN32
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
bool under_wine() { return false; }
#endif

// A server that takes the request and never answers is given up at the request limit, also
// while the answer's head is awaited (WinHTTP has a separate 90 s limit for that wait).
TEST(TransportTimeLimit, AnUnansweredRequestEndsAtTheRequestLimit) {
  RawHttpServer server;
  server.hold("/held");
  ASSERT_GT(server.start(), 0);
  auto t = transport(1500ms);
  const HttpRequest request{"POST", server.origin() + "/held", {{"Content-Type", "application/json"}}, "{}"};
  auto sending = std::async(std::launch::async, [&] { return t->send(request, std::nullopt); });
  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the request limit did not end the wait";
  auto r = sending.get();
  ASSERT_FALSE(r) << "status " << r->status;
  const std::string cause = r.error().causes.empty() ? "" : r.error().causes[0];
  // Wine gives its socket's own WSAETIMEDOUT for this wait where Windows gives the WinHTTP code.
  if (!under_wine() || cause.find("error 10060") == std::string::npos) {
    EXPECT_TRUE(r.error().timeout) << r.error().description << ": " << cause;
  }
  EXPECT_TRUE(r.error().transfer);
  EXPECT_FALSE(r.error().connect) << "the connection was up";
}

using Sent = base::Result<HttpResponse, HttpFailure>;

HttpRequest post(const RawHttpServer& server, const std::string& path, std::shared_ptr<CancelSignal> cancel) {
  return {"POST", server.origin() + path, {{"Content-Type", "application/json"}}, "{}", std::move(cancel)};
}

void expect_cancelled(const Sent& r) {
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_TRUE(r.error().transfer) << "the callers see a network failure";
  EXPECT_EQ(r.error().description, "The request was cancelled");
}

// A request the server holds unanswered is abandoned when its signal is raised: the call
// returns and the connection closes long before the request limit, and the transport goes on
// serving requests.
TEST(TransportCancel, AHeldRequestIsAbandonedWhenItsSignalIsRaised) {
  RawHttpServer server;
  server.hold("/held");
  server.answer("/x", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_GT(server.start(), 0);
  // Wine's WinHTTP does not end a blocked synchronous call when another thread closes its
  // handle, as Windows does: there the call runs on into its (here short) time limit, and the
  // signal, looked at after each step, still makes it an abandoned request.
  const bool closing_aborts = !under_wine();
  auto t = transport(closing_aborts ? 30s : 1500ms);
  auto cancel = std::make_shared<CancelSignal>();
  auto sending = std::async(std::launch::async, [&] { return t->send(post(server, "/held", cancel), std::nullopt); });
  ASSERT_TRUE(server.wait_held(10s));
  const auto raised = RawHttpServer::Clock::now();
  cancel->cancel();
  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the call still waits for an answer";
  const auto returned = RawHttpServer::Clock::now();
  expect_cancelled(sending.get());
  const auto closed = server.wait_closed(closing_aborts ? 3s : 10s);
  ASSERT_TRUE(closed) << "the abandoned connection is still open";
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  RecordProperty("returned_us", std::to_string(duration_cast<microseconds>(returned - raised).count()));
  const auto close_after = std::max(*closed - raised, RawHttpServer::Clock::duration::zero());
  RecordProperty("closed_us", std::to_string(duration_cast<microseconds>(close_after).count()));

  auto next = t->send(post(server, "/x", std::make_shared<CancelSignal>()), std::nullopt);
  ASSERT_TRUE(next) << next.error().description;
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "{}");
}

// Raised before the call: nothing is sent, not even a connection opened.
TEST(TransportCancel, ASignalRaisedBeforeSendingSendsNothing) {
  RawHttpServer server;
  server.answer("/x", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_GT(server.start(), 0);
  auto cancel = std::make_shared<CancelSignal>();
  cancel->cancel();
  expect_cancelled(transport()->send(post(server, "/x", cancel), std::nullopt));
  std::this_thread::sleep_for(200ms);  // a connection would have been accepted by now
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(server.request_lines().empty());
}

// A signal that is never raised changes nothing: answers, statuses and bodies as without one.
TEST(TransportCancel, ARequestWhoseSignalStaysDownIsAnsweredAsBefore) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"success with a body", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", 200, "{\"a\":1}"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"failure status, body unread", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", 503, ""},
  };
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool with_signal : {false, true}) {
      SCOPED_TRACE(with_signal ? "with a signal" : "without one");
      RawHttpServer server;
      server.answer("/x", c.answer);
      ASSERT_GT(server.start(), 0);
      auto r = t->send(post(server, "/x", with_signal ? std::make_shared<CancelSignal>() : nullptr), std::nullopt);
      ASSERT_TRUE(r) << r.error().description;
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.body);
      EXPECT_FALSE(r->body_error);
      EXPECT_EQ(server.request_lines(), std::vector<std::string>{"POST /x HTTP/1.1"});
    }
  }
}

// A loopback proxy that answers 407 with `challenge` until a request carries `accepted` (never
// when empty), then 200 "ok"; it notes each request's Proxy-Authorization ("" when absent).
struct AuthenticatingProxy {
  RawHttpServer server;
  std::vector<std::string> authorizations;  // guarded by the server: its answers run one at a time

  AuthenticatingProxy(std::string challenge, std::string accepted) {
    server.respond([this, challenge, accepted](const std::string& head) {
      std::string auth;
      const auto at = head.find("\r\nProxy-Authorization: ");
      if (at != std::string::npos) auth = head.substr(at + 23, head.find("\r\n", at + 23) - at - 23);
      authorizations.push_back(auth);
      if (!accepted.empty() && auth == accepted) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
             "Content-Length: 0\r\nConnection: close\r\n\r\n";
    });
    EXPECT_GT(server.start(), 0);
  }
  std::string url(const std::string& userinfo) const { return "http://" + userinfo + server.origin().substr(7); }
};

// Wine takes no proxy from a request's own option and goes to the address itself; the proxy is
// therefore also the address asked for, which serves both ways (the request line tells which).
std::string through(const RawHttpServer& proxy) { return proxy.origin() + "/x"; }

bool asked_for_x(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (!l.starts_with("GET ") || !l.ends_with("/x HTTP/1.1")) return false;
  return true;
}

// Credentials given with the proxy's address (here in HTTPS_PROXY) answer its Basic challenge;
// wrong ones leave the second 407 as the answer.
TEST(TransportProxy, AProxyAskingForBasicCredentialsGetsThoseOfItsAddressOnce) {
  const std::string challenge = "Proxy-Authenticate: Basic realm=\"office\"\r\n";
  struct Case {
    const char* why;
    std::string userinfo;
    int status;
    std::size_t requests;
  } cases[] = {
      {"the right ones", "alice:s%20cret@", 200, 2},
      {"a wrong password", "alice:wrong@", 407, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AuthenticatingProxy proxy(challenge, "Basic YWxpY2U6cyBjcmV0");  // alice:s cret
    testing::FakeEnvironment env({{"HTTPS_PROXY", proxy.url(c.userinfo)}});
    testing::FakeSystemProxySource system;
    const ProxyAnswer answer = resolve_backend_proxy("https://api.varn.test", env, system);
    ASSERT_TRUE(answer);
    auto r = transport()->send({"GET", through(proxy.server), {}, {}}, answer);
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.status == 200 ? "ok" : "");
    // Wine's WinHTTP keeps credentials set for a challenge until the next one instead of sending
    // them with the request made again: one more round there.
    EXPECT_EQ(proxy.server.request_lines().size(), c.requests + (under_wine() ? 1 : 0));
    EXPECT_TRUE(asked_for_x(proxy.server.request_lines())) << ::testing::PrintToString(proxy.server.request_lines());
    proxy.server.stop();
    ASSERT_FALSE(proxy.authorizations.empty());
    EXPECT_NE(proxy.authorizations.back(), "");
  }
}

// CPU time of the calling thread: a busy loop shows here, a wait does not.
std::chrono::microseconds thread_cpu_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::microseconds(static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000);
#endif
}

// A proxy whose 407 never ends, as fast as it can or one byte at a time, ends the exchange at
// the request limit, with no busy loop while it drips. A proxy asking Basic of an address
// without a name and password is never sent empty ones.
TEST(TransportTimeLimit, AProxyWhose407NeverEndsIsGivenUpAtTheRequestLimit) {
  const std::string head =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const auto limit = 1500ms;
  // Many chunks to a write, so that the client's socket always has more to read.
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += "1\r\nx\r\n";
  struct Case {
    const char* name;
    std::string head, piece;
    std::chrono::milliseconds every;
    std::string userinfo;
    bool drip;  // CPU time is checked
  } cases[] = {
      {"endless chunked 407, with a name and password", head, flood, 0ms, "alice:pw@", false},
      {"a one-byte drip of a 407, with a name and password", head + "7ffffff\r\n", "x", 20ms, "alice:pw@", true},
      {"endless chunked 407, nothing to answer it with", head, flood, 0ms, "", false},
      {"a 407 asking Basic, nothing to answer it with",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       "", 10ms, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer proxy;
    proxy.endless(c.head, c.piece, c.every);
    ASSERT_GT(proxy.start(), 0);
    testing::FakeEnvironment env({{"HTTPS_PROXY", "http://" + c.userinfo + proxy.origin().substr(7)}});
    testing::FakeSystemProxySource system;
    const ProxyAnswer answer = resolve_backend_proxy("https://api.varn.test", env, system);
    ASSERT_TRUE(answer);
    // Through the proxy with CONNECT; Wine goes to the proxy's address itself (see through()).
    const std::string url = under_wine() ? through(proxy) : "https://api.varn.test/x";
    auto t = transport(limit);
    struct Outcome {
      Sent sent;
      RawHttpServer::Clock::duration took;
      std::chrono::microseconds cpu;
    };
    auto sending = std::async(std::launch::async, [&] {
      const auto cpu = thread_cpu_time();
      const auto started = RawHttpServer::Clock::now();
      Sent r = t->send({"GET", url, {}, {}}, answer);
      return Outcome{std::move(r), RawHttpServer::Clock::now() - started, thread_cpu_time() - cpu};
    });
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the request limit did not end the exchange";
    const Outcome o = sending.get();
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count();
    RecordProperty(std::string(c.name) + ": took_ms", std::to_string(took_ms));
    RecordProperty(std::string(c.name) + ": cpu_ms", std::to_string(o.cpu.count() / 1000));
    std::printf("[ figures  ] %s: ended after %lld ms, %lld ms of CPU\n", c.name, static_cast<long long>(took_ms),
                static_cast<long long>(o.cpu.count() / 1000));
    proxy.stop();
    const auto heads = proxy.heads();
    ASSERT_FALSE(heads.empty());
    if (c.userinfo.empty()) {
      // No answer to the challenge: the 407 is the outcome (an answer, or a failed tunnel).
      EXPECT_TRUE(!o.sent || o.sent->status == 407) << "status " << o.sent->status;
      if (!o.sent) {
        EXPECT_FALSE(o.sent.error().timeout) << o.sent.error().description;
        EXPECT_TRUE(o.sent.error().connect) << "the proxy refused the tunnel";
      }
      for (const auto& h : heads) EXPECT_EQ(h.find("Proxy-Authorization"), std::string::npos) << h;
    } else {
      ASSERT_FALSE(o.sent) << "status " << o.sent->status;
      const std::string cause = o.sent.error().causes.empty() ? "" : o.sent.error().causes[0];
      // Wine gives its socket's own WSAETIMEDOUT when the last wait is cut short by the limit.
      if (!under_wine() || cause.find("error 10060") == std::string::npos) {
        EXPECT_TRUE(o.sent.error().timeout) << o.sent.error().description << ": " << cause;
      }
      EXPECT_TRUE(o.sent.error().transfer) << "the callers see a network failure";
      EXPECT_GE(o.took, limit - 100ms);
      EXPECT_EQ(heads.size(), 1u) << "the challenge's answer is never sent: the 407 never ended";
    }
    if (c.drip) {
      EXPECT_LT(o.cpu * 4, o.took) << "a busy loop while the proxy drips";
    }
  }
}

#ifdef _WIN32
// What the transport asks of WinHTTP about the proxy's authentication. The options and the
// scheme query go to WinHTTP; the credentials are recorded only: Wine has no Windows sign-in.
struct RecordedWinHttp {
  std::vector<std::pair<DWORD, DWORD>> options;  // option, value when it is a DWORD
  struct Credentials {
    DWORD target, scheme;
    bool user, password;
  };
  std::vector<Credentials> credentials;
  int scheme_queries = 0;

  WinHttpCalls calls() {
    auto real = system_winhttp_calls();
    return WinHttpCalls{[this, real](HINTERNET h, DWORD option, void* value, DWORD size) {
                          options.emplace_back(option, size == sizeof(DWORD) ? *static_cast<DWORD*>(value) : 0u);
                          return real.set_option(h, option, value, size);
                        },
                        [this, real](HINTERNET h, DWORD* supported, DWORD* first, DWORD* target) {
                          ++scheme_queries;
                          return real.query_auth_schemes(h, supported, first, target);
                        },
                        [this](HINTERNET, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password) {
                          credentials.push_back({target, scheme, user != nullptr, password != nullptr});
                          return TRUE;
                        }};
  }
  std::optional<DWORD> option(DWORD which) const {
    for (const auto& [o, v] : options)
      if (o == which) return v;
    return std::nullopt;
  }
};

// A corporate proxy asks for the user's Windows sign-in: the logon policy lets WinHTTP use it for
// the proxy, and the challenge is answered once with the first scheme that carries it.
TEST(TransportProxy, OnWindowsTheUsersOwnSignInAnswersTheProxyOnce) {
  const std::string negotiate = "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n";
  struct Case {
    const char* why;
    std::string challenge;
    bool accepts_second;  // the proxy lets the answered request through
    int status;
    std::size_t requests;
    std::optional<DWORD> scheme;  // of the one WinHttpSetCredentials
  } cases[] = {
      {"Negotiate and NTLM offered", negotiate, true, 200, 2, WINHTTP_AUTH_SCHEME_NEGOTIATE},
      {"NTLM only", "Proxy-Authenticate: NTLM\r\n", true, 200, 2, WINHTTP_AUTH_SCHEME_NTLM},
      {"refused again", negotiate, false, 407, 2, WINHTTP_AUTH_SCHEME_NEGOTIATE},
      {"Basic only, and no name or password to give", "Proxy-Authenticate: Basic realm=\"x\"\r\n", true, 407, 1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RawHttpServer proxy;
    int seen = 0;
    proxy.respond([&](const std::string&) {
      ++seen;
      if (seen > 1 && c.accepts_second) return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return "HTTP/1.1 407 Proxy Authentication Required\r\n" + c.challenge +
             "Content-Length: 0\r\nConnection: close\r\n\r\n";
    });
    ASSERT_GT(proxy.start(), 0);
    RecordedWinHttp winhttp;
    TransportConfig config;
    config.user_agent = "varn-test";
    auto t = make_winhttp_transport(config, winhttp.calls());
    ASSERT_TRUE(t);
    auto r = (*t)->send({"GET", through(proxy), {}, {}}, parse_proxy_spec(proxy.origin()));
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(proxy.request_lines().size(), c.requests);
    EXPECT_EQ(winhttp.option(WINHTTP_OPTION_AUTOLOGON_POLICY),
              std::optional<DWORD>(WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM));
    EXPECT_EQ(winhttp.scheme_queries, 1);
    if (c.scheme) {
      ASSERT_EQ(winhttp.credentials.size(), 1u);
      EXPECT_EQ(winhttp.credentials[0].target, static_cast<DWORD>(WINHTTP_AUTH_TARGET_PROXY));
      EXPECT_EQ(winhttp.credentials[0].scheme, *c.scheme);
      EXPECT_FALSE(winhttp.credentials[0].user);  // the signed-in user's own
      EXPECT_FALSE(winhttp.credentials[0].password);
    } else {
      EXPECT_TRUE(winhttp.credentials.empty());
    }
  }

  // Without a proxy the server is never offered the user's sign-in, not even by WinHTTP itself.
  RawHttpServer server;
  server.answer("/x", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n");
  ASSERT_GT(server.start(), 0);
  RecordedWinHttp winhttp;
  TransportConfig config;
  config.user_agent = "varn-test";
  auto t = make_winhttp_transport(config, winhttp.calls());
  ASSERT_TRUE(t);
  auto r = (*t)->send({"GET", server.origin() + "/x", {}, {}}, std::nullopt);
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(winhttp.option(WINHTTP_OPTION_AUTOLOGON_POLICY),
            std::optional<DWORD>(WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH));
  EXPECT_EQ(winhttp.scheme_queries, 0);
  EXPECT_TRUE(winhttp.credentials.empty());
}
#endif

}  // namespace
}  // namespace varn::net
