// The Linux transport's engine: libcurl with OpenSSL and the system's certificate store.
// Built as a module of its own, loaded with the first request (transport_linux_engine.hpp).
#include "net/platform/transport_linux_engine.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace varn::net::curl {
namespace {

using Clock = std::chrono::steady_clock;

struct Exchange {
  CURL* easy = nullptr;
  Clock::time_point deadline{};  // of the whole exchange: connect, proxy, head and body
  std::size_t max_body = 0;
  int status = 0;
  bool head_done = false;
  bool skip_body = false;  // a non-success answer: its body is not read
  bool too_large = false;
  bool proxied = false;
  bool answerable_schemes_only = false;  // no name and password: only Negotiate answers a proxy
  bool refused_proxy = false;            // its 407 offers nothing this exchange can answer
  bool challenged = false;               // the proxy's first 407 came; libcurl answers it and reads on
  std::string body;
  std::string date;  // the final head's "Date" value
};

// Only the head's end matters here: the status is libcurl's, taken from the line that opened
// the head. A header line that merely starts with "HTTP/" is a header like any other.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (ex->head_done) return size * count;
  if (line.size() > 5 && curl_strnequal(line.data(), "Date:", 5)) {
    std::string_view value = line.substr(5);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    ex->date.assign(value);
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim (1xx) heads are followed by the real one, and so is a proxy's first challenge,
    // which libcurl answers itself (it hands on no body of it). A second one is the answer.
    if (code >= 200) {
      ex->status = static_cast<int>(code);
      if (code == 407 && ex->proxied && !ex->challenged) {
        ex->challenged = true;
        return size * count;
      }
      ex->head_done = true;
    } else {
      ex->date.clear();
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->head_done = true;  // a challenge libcurl did not answer: its head was the last
  if (ex->status < 200 || ex->status > 299) {
    ex->skip_body = true;
    return 0;  // stop the transfer; the answer's status is all we need
  }
  if (ex->body.size() + size * count > ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  ex->body.append(data, size * count);
  return size * count;
}

// Called by libcurl while it transfers, also while a proxy answers CONNECT: past the exchange's
// deadline the transfer ends, whatever the peer keeps sending.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (Clock::now() >= ex->deadline) return 1;
  // A tunnel's 407 that asks for nothing it can be answered with is the end: libcurl would read
  // its body on, however long it is, only to keep the connection.
  if (ex->answerable_schemes_only) {
    long connect_code = 0, offered = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    curl_easy_getinfo(ex->easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
    if (connect_code == 407 && offered != 0 && (offered & CURLAUTH_NEGOTIATE) == 0) {
      ex->refused_proxy = true;
      return 1;
    }
  }
  return 0;
}

// "scheme://user:password@host:port" as transport_linux.cpp writes it.
bool proxy_has_userinfo(const std::string& proxy_text) {
  const auto start = proxy_text.find("://");
  return start != std::string::npos && proxy_text.find('@', start + 3) != std::string::npos;
}

bool is_invalid_request(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN: return true;
    default: return false;
  }
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PROXY: return true;
    default: return false;
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// One easy handle with a multi handle of its own, which keeps its connection cache. The easy
// handle is declared last, so it is cleaned up before the multi handle it was used with.
struct Slot {
  Multi multi;
  Easy easy;
};

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

class CurlEngine final : public Engine {
 public:
  explicit CurlEngine(TransportConfig config) : config_(std::move(config)) {}

  bool load_anchor(const std::string& pem) {
    if (pem.empty()) return true;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return false;
    anchor_.reset(cert);
    return true;
  }

  base::Result<HttpResponse, HttpFailure> send(const HttpRequest& request, const std::string& proxy_text) override {
    if (request.cancel && request.cancel->cancelled()) return base::Err{cancelled_failure()};
    Slot slot = take_slot();
    if (!slot.easy || !slot.multi)
      return base::Err{HttpFailure{.description = "Failed to initialise the HTTP library"}};
    CURL* c = slot.easy.get();
    Exchange ex;
    ex.easy = c;
    ex.deadline = Clock::now() + config_.request_timeout;
    ex.max_body = config_.max_body_bytes;
    ex.proxied = !proxy_text.empty();
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, config_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.request_timeout.count()));
    // Always set, so libcurl never picks a proxy from the environment on its own.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_text.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // The scheme the proxy asks for, not Basic sent unasked. With a name and password in the
    // proxy's address, any scheme answers with those; without, only Negotiate with the user's
    // ticket (the empty name lets it take the ticket's): Basic, Digest or NTLM would send
    // empty credentials.
    const bool own_credentials = proxy_has_userinfo(proxy_text);
    ex.answerable_schemes_only = ex.proxied && !own_credentials;
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(own_credentials ? CURLAUTH_ANY : CURLAUTH_NEGOTIATE));
    curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, own_credentials ? nullptr : ":");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (anchor_) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_anchor);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, anchor_.get());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // Without it, curl would wait for a 100-continue before sending larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    }

    auto [code, cancelled] = perform(slot, request.cancel.get(), ex.deadline);
    // Ended in the progress callback: a tunnel refused with nothing to answer it with, or the
    // deadline (which also ends it between libcurl's steps).
    if (code == CURLE_ABORTED_BY_CALLBACK && ex.refused_proxy) {
      code = CURLE_COULDNT_CONNECT;
      std::snprintf(errbuf, sizeof errbuf, "%s", "the proxy asks for credentials (407) that this request has none of");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && Clock::now() >= ex.deadline) code = CURLE_OPERATION_TIMEDOUT;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (cancelled) {
      // The slot is dropped, not pooled: cleaning up its multi handle closes the half-used
      // connection at once, and nothing of it is ever reused.
      return base::Err{cancelled_failure()};
    }

    // libcurl gave up answering the proxy's challenge (no scheme it could use): that is the answer.
    if (code == CURLE_OK && !ex.head_done && ex.challenged) ex.head_done = true;
    HttpFailure failure;
    if (code != CURLE_OK) {
      failure.description = curl_easy_strerror(code);
      if (errbuf[0] != '\0') failure.causes.emplace_back(errbuf);
      failure.timeout = code == CURLE_OPERATION_TIMEDOUT;
      failure.connect = is_connect_failure(code) || (failure.timeout && !connected(c, request.url));
    }
    give_back(std::move(slot));

    if (code != CURLE_OK && !ex.head_done) {
      failure.transfer = !is_invalid_request(code);
      return base::Err{std::move(failure)};
    }
    HttpResponse response;
    response.status = ex.status;  // CURLINFO_RESPONSE_CODE at the end of the final head
    if (!ex.date.empty()) {
      const time_t when = curl_getdate(ex.date.c_str(), nullptr);
      if (when != -1) response.date = std::chrono::sys_seconds(std::chrono::seconds(when));
    }
    if (ex.too_large) {
      response.body_error = HttpFailure{"Answer body larger than " + std::to_string(config_.max_body_bytes) + " bytes",
                                        {}};
    } else if (code != CURLE_OK && !ex.skip_body) {
      response.body_error = std::move(failure);
    }
    if (!response.body_error && !ex.skip_body) response.body = std::move(ex.body);
    return response;
  }

 private:
  static CURLcode add_anchor(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    X509_STORE_add_cert(store, static_cast<X509*>(user));
    return CURLE_OK;
  }

  // Whether the connection (and, for https, its TLS handshake) was up when the time ran out.
  static bool connected(CURL* c, const std::string& url) {
    curl_off_t t = 0;
    const bool tls = url.starts_with("https:");
    curl_easy_getinfo(c, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &t);
    return t > 0;
  }

  // The transfer as curl_easy_perform runs it, through the slot's own multi handle so that a
  // raised signal wakes the wait at once, and never past the deadline (libcurl's own limits do
  // not cover every phase, such as the draining of a proxy's endless 407). Gives libcurl's
  // result, or cancelled.
  static std::pair<CURLcode, bool> perform(Slot& slot, CancelSignal* cancel, Clock::time_point deadline) {
    CURLM* multi = slot.multi.get();
    CURL* c = slot.easy.get();
    if (curl_multi_add_handle(multi, c) != CURLM_OK) return {CURLE_BAD_FUNCTION_ARGUMENT, false};
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    {
      CancelSignal::Hook hook;
      if (cancel) hook = cancel->on_cancel([multi] { curl_multi_wakeup(multi); });
      for (int running = 1;;) {
        if (cancel && cancel->cancelled()) {
          cancelled = true;
          break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          code = CURLE_OPERATION_TIMEDOUT;
          break;
        }
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && running == 0) {
          int left = 0;
          while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) code = msg->data.result;
          break;
        }
        // The same one-second ceiling as curl_easy_perform; libcurl's own timers cut it shorter.
        if (mc == CURLM_OK)
          mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
        if (mc != CURLM_OK) {
          code = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
          break;
        }
      }
    }
    // Removing an unfinished transfer marks its connection for closing.
    curl_multi_remove_handle(multi, c);
    return {code, cancelled};
  }

  // Slots are kept so their connections (cached in the multi handle) are reused.
  Slot take_slot() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Slot s = std::move(idle_.back());
        idle_.pop_back();
        curl_easy_reset(s.easy.get());
        return s;
      }
    }
    return Slot{Multi(curl_multi_init()), Easy(curl_easy_init())};
  }

  void give_back(Slot s) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < 8) idle_.push_back(std::move(s));
  }

  TransportConfig config_;
  std::unique_ptr<X509, X509Deleter> anchor_;
  std::mutex mutex_;
  std::vector<Slot> idle_;
  const std::string empty_;
};

}  // namespace

}  // namespace varn::net::curl

varn::net::curl::Engine* varn_net_make_curl_engine(const varn::net::TransportConfig& config,
                                                   const std::string& anchor_pem, std::string& error) {
  using namespace varn::net::curl;
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    error = std::string("libcurl: ") + curl_easy_strerror(init);
    return nullptr;
  }
  auto engine = std::make_unique<CurlEngine>(config);
  if (!engine->load_anchor(anchor_pem)) {
    error = "the trust anchor is not a PEM certificate";
    return nullptr;
  }
  return engine.release();
}
