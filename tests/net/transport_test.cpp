// The platform transport (libcurl on Linux, WinHTTP under Wine) against a loopback server
// that writes its heads byte for byte.
#include "net/raw_http_server.hpp"
#include "net/transport.hpp"

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace varn::net
