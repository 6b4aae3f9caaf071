#include "gtk/instance_socket.hpp"

#include <korvel/json.hpp>

#include "gtk/linux_desktop.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

namespace korvel::linux_desktop {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.release()) {}
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

void set_timeouts(int fd) {
  // A running instance that stops answering must not hang the second launch.
  timeval tv{5, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<Unit> check_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return err(errno_text("cannot read the peer's user"));
  if (cred.uid != ::getuid()) return err("the peer belongs to another user");
  return Unit{};
}

Result<Unit> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text("cannot send to the running instance"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text("cannot read from the peer"));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return err("the peer's message is too long");
  }
}

// A Unix socket address holds a path of at most 107 bytes. A longer one is reached through a
// descriptor of its folder: /proc/self/fd/N/name is short whatever the folder's path.
class SocketAddress {
 public:
  static Result<SocketAddress> of(const std::string& path) {
    SocketAddress a;
    a.addr_.sun_family = AF_UNIX;
    std::string target = path;
    if (path.size() >= sizeof a.addr_.sun_path) {
      auto slash = path.rfind('/');
      if (slash == std::string::npos) return err("the socket path is too long: " + path);
      std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      a.folder_.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (a.folder_.fd < 0) return err(errno_text("cannot open " + folder));
      target = "/proc/self/fd/" + std::to_string(a.folder_.fd) + path.substr(slash);
      if (target.size() >= sizeof a.addr_.sun_path) return err("the socket path is too long: " + path);
    }
    std::memcpy(a.addr_.sun_path, target.c_str(), target.size() + 1);
    return a;
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  Fd folder_;  // open while the address is in use
};

}  // namespace

// ---- handover

std::string encode_handover(const Handover& h) { return to_json_text(Json{{"args", h.args}, {"cwd", h.cwd}}); }

namespace {
// Counts the values as the text is read and stops at the first one past the budget, before any
// tree is built: a megabyte of one-character arguments is refused after its first few kilobytes.
class ValueBudget final : public nlohmann::json_sax<Json> {
 public:
  explicit ValueBudget(std::size_t budget) : left_(budget) {}
  bool exhausted() const { return exhausted_; }
  bool null() override { return take(); }
  bool boolean(bool) override { return take(); }
  bool number_integer(number_integer_t) override { return take(); }
  bool number_unsigned(number_unsigned_t) override { return take(); }
  bool number_float(number_float_t, const string_t&) override { return take(); }
  bool string(string_t&) override { return take(); }
  bool binary(binary_t&) override { return take(); }
  bool start_object(std::size_t) override { return take(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return take(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool take() {
    if (left_ == 0) return !(exhausted_ = true);
    --left_;
    return true;
  }
  std::size_t left_;
  bool exhausted_ = false;
};
}  // namespace

Result<Handover> decode_handover(std::string_view text) {
  // The object, its argument list, the arguments and the folder.
  ValueBudget budget(kMaxHandoverArgs + 3);
  (void)Json::sax_parse(text.begin(), text.end(), &budget, nlohmann::json::input_format_t::json, true);
  if (budget.exhausted()) return err("the handover has too many arguments");
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("the handover is not a JSON object");
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return err("the handover lacks its arguments or folder");
  if (args->size() > kMaxHandoverArgs) return err("the handover has too many arguments");
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return err("an argument of the handover is not a text");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

// ---- single instance

struct InstanceServer::Peer {
  Fd fd;
  std::string data;
  std::chrono::steady_clock::time_point deadline;
};

InstanceServer::InstanceServer(int lock_fd, int listen_fd, int poll_fd, int timer_fd, std::string socket_path,
                               std::chrono::milliseconds deadline)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      poll_fd_(poll_fd),
      timer_fd_(timer_fd),
      socket_path_(std::move(socket_path)),
      deadline_(deadline) {}

InstanceServer::~InstanceServer() {
  peers_.clear();
  if (timer_fd_ >= 0) ::close(timer_fd_);
  if (poll_fd_ >= 0) ::close(poll_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    (void)::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::open(int lock_fd, int listen_fd, std::string socket_path,
                                                             std::chrono::milliseconds deadline) {
  Fd lock(lock_fd), listen(listen_fd);
  // One descriptor for the loop to watch: the listening socket, every peer and the deadline timer.
  Fd poll(::epoll_create1(EPOLL_CLOEXEC));
  if (poll.fd < 0) return err(errno_text("cannot create an epoll instance"));
  Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (timer.fd < 0) return err(errno_text("cannot create a timer"));
  for (int fd : {listen.fd, timer.fd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(poll.fd, EPOLL_CTL_ADD, fd, &ev) != 0) return err(errno_text("cannot watch a descriptor"));
  }
  return std::unique_ptr<InstanceServer>(new InstanceServer(lock.release(), listen.release(), poll.release(),
                                                            timer.release(), std::move(socket_path), deadline));
}

std::vector<Result<Handover>> InstanceServer::service() {
  std::vector<Result<Handover>> out;
  std::uint64_t expirations = 0;
  while (::read(timer_fd_, &expirations, sizeof expirations) > 0) {
  }
  accept_waiting(out);
  // Bytes that came in time count even when the clock has passed the deadline since.
  read_peers(out);
  drop_overdue(out);
  arm_timer();
  return out;
}

void InstanceServer::accept_waiting(std::vector<Result<Handover>>& out) {
  // Bounded per turn, so that a flood of connections cannot keep the loop here either.
  for (int i = 0; i < 64; ++i) {
    Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
        out.push_back(err(errno_text("accept failed")));
      return;
    }
    auto peer = check_peer(conn.fd);
    if (!peer) {
      out.push_back(err(peer.error()));
      continue;
    }
    if (peers_.size() >= kMaxPendingHandovers) {
      // A genuine second launch sends at once; the oldest connection is the likeliest stray.
      peers_.erase(peers_.begin());
      out.push_back(err("too many second launches at once"));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = conn.fd;
    if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, conn.fd, &ev) != 0) {
      out.push_back(err(errno_text("cannot watch a second launch")));
      continue;
    }
    peers_.push_back(std::make_unique<Peer>(Peer{std::move(conn), {}, std::chrono::steady_clock::now() + deadline_}));
  }
}

void InstanceServer::read_peers(std::vector<Result<Handover>>& out) {
  char buf[16384];
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& p = **it;
    std::optional<Result<Handover>> ended;
    // At most a few reads each turn: a peer with much to say gets further turns, not the loop.
    for (int reads = 0; reads < 4 && !ended; ++reads) {
      ssize_t n = ::recv(p.fd.fd, buf, sizeof buf, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ended = err(errno_text("cannot read from the peer"));
        break;
      }
      if (n == 0) {
        auto h = decode_handover(p.data);
        // A fresh socket's send buffer always takes the two bytes.
        if (h) (void)::send(p.fd.fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        ended = std::move(h);
        break;
      }
      p.data.append(buf, static_cast<std::size_t>(n));
      if (p.data.size() > kMaxHandoverBytes) ended = err("the peer's message is too long");
    }
    if (ended) {
      out.push_back(std::move(*ended));
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

void InstanceServer::drop_overdue(std::vector<Result<Handover>>& out) {
  auto now = std::chrono::steady_clock::now();
  for (auto it = peers_.begin(); it != peers_.end();) {
    if ((*it)->deadline <= now) {
      out.push_back(err("the peer did not finish its message in time"));
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

void InstanceServer::arm_timer() {
  itimerspec spec{};
  if (!peers_.empty()) {
    auto first = peers_.front()->deadline;
    for (const auto& p : peers_) first = std::min(first, p->deadline);
    // steady_clock is CLOCK_MONOTONIC here.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch()).count();
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  }
  (void)::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

std::string instance_socket_path(const std::string& dir, const std::string& identifier) {
  return dir + "/" + identifier + "-sim.sock";
}

namespace {
Result<int> listening_socket(const std::string& socket_path) {
  auto addr = SocketAddress::of(socket_path);
  if (!addr) return err(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) return err(errno_text("cannot create a socket"));
  (void)::unlink(socket_path.c_str());
  if (::bind(fd.fd, addr->get(), addr->size()) != 0) return err(errno_text("cannot bind " + socket_path));
  if (::listen(fd.fd, 16) != 0) return err(errno_text("cannot listen on " + socket_path));
  return fd.release();
}
}  // namespace

Result<std::unique_ptr<InstanceServer>> listen_at(const std::string& socket_path, std::chrono::milliseconds deadline) {
  auto fd = listening_socket(socket_path);
  if (!fd) return err(fd.error());
  return InstanceServer::open(-1, *fd, socket_path, deadline);
}

Result<Unit> hand_over(const std::string& socket_path, const Handover& h) {
  const std::string message = encode_handover(h);
  // The running instance refuses these; better to say why here than to wait for its silence.
  if (h.args.size() > kMaxHandoverArgs || message.size() > kMaxHandoverBytes)
    return err("the command line is too long to hand over");
  auto addr = SocketAddress::of(socket_path);
  if (!addr) return err(addr.error());
  // The running instance may be between taking the lock and listening: try for a while.
  int last_errno = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return err(errno_text("cannot create a socket"));
    if (::connect(fd.fd, addr->get(), addr->size()) == 0) {
      set_timeouts(fd.fd);
      auto peer = check_peer(fd.fd);
      if (!peer) return err("refusing the running instance: " + peer.error());
      auto sent = write_all(fd.fd, message);
      if (!sent) return sent;
      ::shutdown(fd.fd, SHUT_WR);
      auto receipt = read_all(fd.fd, 16);
      if (!receipt) return err(receipt.error());
      if (*receipt != "ok") return err("the running instance did not take the arguments");
      return Unit{};
    }
    last_errno = errno;
    if (last_errno != ENOENT && last_errno != ECONNREFUSED && last_errno != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  errno = last_errno;
  return err(errno_text("cannot reach the running instance"));
}

Result<std::unique_ptr<InstanceServer>> claim_instance(const std::string& dir, const std::string& identifier,
                                                       const Handover& mine) {
  std::string socket_path = instance_socket_path(dir, identifier);
  std::string lock_path = dir + "/" + identifier + "-sim.lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return err(errno_text("cannot open " + lock_path));
  // The lock lives as long as the first instance's process, however it ends: a socket file
  // without it is left over and gets replaced.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    auto fd = listening_socket(socket_path);
    if (!fd) return err(fd.error());
    return InstanceServer::open(lock.release(), *fd, socket_path);
  }
  if (errno != EWOULDBLOCK) return err(errno_text("cannot lock " + lock_path));
  auto sent = hand_over(socket_path, mine);
  if (!sent) return err(sent.error());
  return std::unique_ptr<InstanceServer>{};
}

}  // namespace korvel::linux_desktop
