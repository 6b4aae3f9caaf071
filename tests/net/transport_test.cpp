// The platform transport (libcurl on Linux, WinHTTP under Wine) against a loopback server
// that writes its heads byte for byte.
#include "net/raw_http_server.hpp"
#include "net/transport.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <future>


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
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nHTTP/1.1: 500 Internal Server Error\r\n\r\n",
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

}  // namespace
}  // namespace varn::net
