#include "net/http_client.hpp"

#include "net/api_origin.hpp"

#include <array>
#include <utility>

namespace varn::net {

HttpClient::HttpClient(std::string origin, std::shared_ptr<HttpTransport> transport, ProxySource proxy,
                       RefreshTrigger refresh)
    : origin_(std::move(origin)),
      transport_(std::move(transport)),
      proxy_(std::move(proxy)),
      refresh_(std::move(refresh)) {}

base::Result<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  return transport_->send(request, proxy_());
}

void HttpClient::start_proxy_refresh() const { refresh_(); }

base::Result<std::shared_ptr<HttpClient>> build_http_client(const HttpClientDeps& deps, const ClientConfig& config) {
  TransportConfig transport_config;
  transport_config.user_agent = kUserAgent;
  transport_config.connect_timeout = config.connect_timeout;
  transport_config.request_timeout = config.request_timeout;
  transport_config.max_body_bytes = config.max_body_bytes;
  transport_config.extra_trust_anchor = config.extra_trust_anchor;
  auto transport = deps.make_transport(transport_config);
  if (!transport) return base::err("the HTTP client with the proxy resolver must build: " + transport.error());
  // Consulted for every request whatever its target: the answer is the one for the API origin.
  HttpClient::ProxySource backend_proxy_resolver = [state = deps.backend_proxy_state] {
    return state->backend_proxy();
  };
  return std::make_shared<HttpClient>(config.origin.empty() ? std::string(kApiOrigin) : config.origin,
                                      std::move(transport).value(), std::move(backend_proxy_resolver),
                                      [state = deps.backend_proxy_state] { spawn_thread_proxy_refresh(state); });
}

namespace {

struct Phrase {
  int code;
  std::string_view text;
};

// The registry's phrases, with the few spellings this program has always used.
constexpr std::array<Phrase, 62> kPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string_view reason_phrase(int status) {
  for (const auto& p : kPhrases)
    if (p.code == status) return p.text;
  return "<unknown status code>";
}

std::string status_with_reason(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace varn::net
