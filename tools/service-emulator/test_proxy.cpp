#include "test_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace varn::emulator {
namespace {

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  no_delay(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

std::string header_value(const std::string& head, const std::string& name) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (head.compare(pos, name.size(), name) == 0 && head.compare(pos + name.size(), 1, ":") == 0) {
      std::size_t start = pos + name.size() + 1;
      while (start < head.size() && head[start] == ' ') ++start;
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return "";
}

}  // namespace

TestProxy::TestProxy(std::map<std::string, int> hosts) : hosts_(std::move(hosts)) {}

TestProxy::~TestProxy() { stop(); }

int TestProxy::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) return 0;
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
  return port_;
}

void TestProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::vector<std::string> TestProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> TestProxy::proxy_authorizations() const {
  std::lock_guard lock(mutex_);
  return auths_;
}

void TestProxy::require_authorization(std::string value) {
  std::lock_guard lock(mutex_);
  required_auth_ = std::move(value);
}

void TestProxy::accept_loop() {
  while (!stopping_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    no_delay(client);
    std::lock_guard lock(mutex_);
    open_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void TestProxy::serve(int client) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head.push_back(c);
  const std::string line = head.substr(0, head.find("\r\n"));
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    auths_.push_back(header_value(head, "Proxy-Authorization"));
    refused = !required_auth_.empty() && auths_.back() != required_auth_;
  }
  if (refused) {
    send_all(client,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"varn-test\"\r\n"
             "Content-Length: 0\r\nConnection: close\r\n\r\n");
    std::lock_guard lock(mutex_);
    std::erase(open_, client);
    ::close(client);
    return;
  }
  const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  const std::string method = line.substr(0, sp1);
  const std::string target = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  // CONNECT host:port, or an absolute URL http://host:port/path.
  std::string authority = target, rest;
  if (method != "CONNECT") {
    const auto scheme_end = target.find("://");
    const auto path_start = scheme_end == std::string::npos ? std::string::npos : target.find('/', scheme_end + 3);
    authority = scheme_end == std::string::npos ? "" : target.substr(scheme_end + 3, path_start - scheme_end - 3);
    rest = path_start == std::string::npos ? "/" : target.substr(path_start);
  }
  const std::string host = authority.substr(0, authority.rfind(':'));
  const auto it = hosts_.find(host);
  const int upstream = it == hosts_.end() ? -1 : connect_loopback(it->second);
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    if (method == "CONNECT") {
      send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      // One request per connection: later requests on a kept-alive connection would reach
      // the origin still in absolute form.
      send_all(upstream, method + " " + rest + line.substr(sp2) + "\r\nConnection: close" + head.substr(line.size()));
    }
    relay(client, upstream);
    ::close(upstream);
  }
  std::lock_guard lock(mutex_);
  std::erase(open_, client);
  ::close(client);
}

TestCertificate make_test_certificate(const std::string& dir, const std::string& host) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                            std::pair{NID_subject_alt_name, "DNS:" + host},
                            std::pair{NID_key_usage, std::string("critical,digitalSignature,keyCertSign")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir + "/test-ca.pem", dir + "/test-key.pem"};
  std::FILE* f = std::fopen(out.certificate_file.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + out.certificate_file);
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.key_file.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + out.key_file);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace varn::emulator
