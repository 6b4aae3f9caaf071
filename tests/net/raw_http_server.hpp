#pragma once
// A loopback HTTP server that writes each answer byte for byte as the test gives it (heads no
// server library would send), or holds a request unanswered and notes when the client closes
// the connection. POSIX sockets on Linux, Winsock under Wine.
//
//   RawHttpServer server;
//   server.answer("/a", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
//   server.hold("/b");                       read the request, answer nothing
//   server.endless(head, "x", 20ms);         every request: the head, then "x" every 20 ms for ever
//   server.start();  server.origin()         "http://127.0.0.1:<port>"
//   server.wait_held(5s)  server.wait_closed(5s)  server.request_lines()
// Every connection carries one request; an answer is followed by closing the connection.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varn::net::testing {

class RawHttpServer {
 public:
  using Clock = std::chrono::steady_clock;
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNoSocket = INVALID_SOCKET;
#else
  using Socket = int;
  static constexpr Socket kNoSocket = -1;
#endif

  RawHttpServer() {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
  }
  ~RawHttpServer() { stop(); }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // For requests whose target is `path` (query excluded); the latest call for a path wins.
  void answer(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(bytes);
  }
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::nullopt;
  }
  // Answers every request with `head`, then `piece` again and again, `every` apart (zero: as
  // fast as the client takes it), until the client closes the connection or the server stops.
  // Each request's head is kept (heads()).
  void endless(std::string head, std::string piece, std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    endless_ = Endless{std::move(head), std::move(piece), every};
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  // Answers every request from its head (request line and headers), before any path's answer.
  void respond(std::function<std::string(const std::string& head)> answer) {
    std::lock_guard lock(mutex_);
    respond_ = std::move(answer);
  }

  // Listens on 127.0.0.1; returns the port or 0.
  int start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ == kNoSocket) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      return 0;
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (Socket s : open_) shut(s);
    }
    if (listener_ != kNoSocket) {
      shut(listener_);
      close_socket(listener_);
    }
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // "POST /sensors/v1/heartbeat HTTP/1.1": the first line of every request, in order.
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Until a held request has been read completely.
  bool wait_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
  }
  // Until the client closed a held connection; gives when it did.
  std::optional<Clock::time_point> wait_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return closed_at_.has_value(); })) return std::nullopt;
    return closed_at_;
  }

 private:
  static void shut(Socket s) {
#ifdef _WIN32
    ::shutdown(s, SD_BOTH);
#else
    ::shutdown(s, SHUT_RDWR);
#endif
  }
  static void close_socket(Socket s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
  }

  void accept_loop() {
    while (true) {
      Socket client = ::accept(listener_, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      if (client == kNoSocket || stopping_) {
        if (client != kNoSocket) close_socket(client);
        return;
      }
      ++connections_;
      open_.push_back(client);
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  // The head up to its blank line and as much body as Content-Length says.
  static bool read_request(Socket s, std::string& head) {
    std::string data;
    char buf[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const int got = ::recv(s, buf, sizeof buf, 0);
      if (got <= 0) return false;
      data.append(buf, static_cast<std::size_t>(got));
    }
    head = data.substr(0, end);
    std::size_t length = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) {
      const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 &&
          (line.compare(0, 15, "Content-Length:") == 0 || line.compare(0, 15, "content-length:") == 0))
        length = std::strtoul(line.c_str() + 15, nullptr, 10);
    }
    std::size_t have = data.size() - end - 4;
    while (have < length) {
      const int got = ::recv(s, buf, sizeof buf, 0);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }

  void serve(Socket s) {
    std::string head;
    if (read_request(s, head)) {
      const std::string line = head.substr(0, head.find("\r\n"));
      const auto first = line.find(' ');
      std::string target = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
      target = target.substr(0, target.find('?'));
      std::optional<std::string> reply;
      std::optional<Endless> endless;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        heads_.push_back(head);
        endless = endless_;
        auto it = answers_.find(target);
        reply = it == answers_.end() ? std::optional<std::string>("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                     : it->second;
        if (respond_) reply = respond_(head);
        if (!reply) ++held_;
      }
      changed_.notify_all();
      if (endless) {
        bool open = send_all(s, endless->head);
        while (open && !stopped()) {
          open = send_all(s, endless->piece);
          if (endless->every.count() > 0) std::this_thread::sleep_for(endless->every);
        }
      } else if (reply) {
        for (std::size_t sent = 0; sent < reply->size();) {
          const int n = ::send(s, reply->data() + sent, static_cast<int>(reply->size() - sent), 0);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      } else {
        char buf[256];
        while (::recv(s, buf, sizeof buf, 0) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (!stopping_ && !closed_at_) closed_at_ = Clock::now();
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, s);
    shut(s);
    close_socket(s);
  }

  static bool send_all(Socket s, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
#ifdef MSG_NOSIGNAL
      constexpr int kFlags = MSG_NOSIGNAL;  // a client that went away is no signal to this process
#else
      constexpr int kFlags = 0;
#endif
      const int n = ::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kFlags);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  struct Endless {
    std::string head, piece;
    std::chrono::milliseconds every;
  };

  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::optional<std::string>> answers_;
  std::function<std::string(const std::string&)> respond_;
  std::vector<std::thread> workers_;
  std::vector<Socket> open_;
  std::vector<std::string> lines_;
  std::vector<std::string> heads_;
  std::optional<Endless> endless_;
  int connections_ = 0;
  int held_ = 0;
  std::optional<Clock::time_point> closed_at_;
};

}  // namespace varn::net::testing
