#include "gtk/linux_desktop.hpp"

#include <korvel/json.hpp>
#include <korvel/toast_xml.hpp>

#include "os/user_file.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace korvel::linux_desktop {

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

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

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

// ---- folders

Result<Unit> check_private_dir(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return err(errno_text("cannot examine " + path));
  if (!S_ISDIR(st.st_mode)) return err(path + " is not a folder");
  if (st.st_uid != ::getuid()) return err(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return err(path + " is open to other users");
  return Unit{};
}

std::string fallback_runtime_name(unsigned uid, std::string_view host) {
  std::string name = "korvel-runtime-" + std::to_string(uid);
  if (host.empty()) return name;
  name += '-';
  for (char c : host) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    name += plain ? c : '_';
  }
  return name;
}

namespace {
Result<std::string> user_cache_dir() {
  std::string cache = env_or_empty("XDG_CACHE_HOME");
  if (!cache.empty() && cache.front() == '/') return cache;
  std::string home = env_or_empty("HOME");
  if (home.empty() || home.front() != '/') {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty() || home.front() != '/') return err("no home folder for a runtime folder");
  return home + "/.cache";
}
}  // namespace

Result<std::string> runtime_dir() {
  std::string xdg = env_or_empty("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg.front() == '/' && check_private_dir(xdg)) return xdg;
  // Our own folder in the user's own cache folder: nobody else can make it first, as anybody
  // could in /tmp. The same name every time, so a second launch finds the first one's socket.
  auto cache = user_cache_dir();
  if (!cache) return err("no private runtime folder: " + cache.error());
  if (g_mkdir_with_parents(cache->c_str(), 0700) != 0) return err(errno_text("cannot create " + *cache));
  utsname host{};
  std::string own = *cache + "/" + fallback_runtime_name(::getuid(), ::uname(&host) == 0 ? host.nodename : "");
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_text("cannot create " + own));
  auto checked = check_private_dir(own);
  if (!checked) return err("no private runtime folder: " + checked.error());
  return own;
}

Result<std::string> make_private_subdir(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return err(errno_text("cannot create a folder in " + parent));
  return std::string(buf.data());
}

void remove_flat_dir(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      (void)::unlink((path + "/" + name).c_str());
    }
    ::closedir(d);
  }
  (void)::rmdir(path.c_str());
}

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

// ---- URL scheme handler

Result<std::string> desktop_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return err("a control character cannot stand in an Exec line");
    // Inside quotes these four take a backslash; "%" is the field-code escape.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  // The Exec value is also a string value, whose own escape character is the backslash.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> url_handler_entry(std::string_view name, std::string_view program,
                                      const std::vector<std::string>& schemes) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return err("the application name holds a control character");
  auto exec = desktop_exec_arg(program);
  if (!exec) return exec;
  std::string mime;
  for (const auto& s : schemes) {
    for (char c : s) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                c == '.';
      if (!ok) return err("not a URL scheme: " + s);
    }
    mime += "x-scheme-handler/" + s + ";";
  }
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << name << "\n"
      << "Exec=" << *exec << " %u\n"
      << "Terminal=false\n"
      << "NoDisplay=true\n"
      << "MimeType=" << mime << "\n";
  return out.str();
}

std::string url_handler_file_name(const std::string& identifier) { return identifier + "-url-handler.desktop"; }

namespace {

// True when GIO's default handler of the scheme is the entry `desktop_id` already.
bool is_default_handler(const std::string& scheme, const std::string& desktop_id) {
  GAppInfo* current = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!current) return false;
  const char* id = g_app_info_get_id(current);
  bool same = id && desktop_id == id;
  g_object_unref(current);
  return same;
}

}  // namespace

Result<std::string> register_url_handler(std::string_view name, const std::string& identifier,
                                         const std::vector<std::string>& schemes) {
  if (schemes.empty()) return std::string();
  auto entry = url_handler_entry(name, program_path(), schemes);
  if (!entry) return entry;
  std::string data = env_or_empty("XDG_DATA_HOME");
  if (data.empty() || data.front() != '/') {
    std::string home = env_or_empty("HOME");
    if (home.empty()) return err("no home folder for the URL handler entry");
    data = home + "/.local/share";
  }
  std::string apps = data + "/applications";
  std::string desktop_id = url_handler_file_name(identifier);
  std::string path = apps + "/" + desktop_id;
  GError* error = nullptr;
  // Every start registers; an entry that is already right stays untouched (no write, no
  // file-monitor event for other programs). Anything but our own regular file there (a link,
  // a FIFO that would hold the start) is replaced.
  bool same = false;
  if (auto old = varn::platform::UserFile::open(path, varn::platform::UserFile::Access::Read)) {
    auto content = old->read_all(entry->size());
    same = content && *content == *entry;
  }
  if (!same) {
    if (g_mkdir_with_parents(apps.c_str(), 0700) != 0) return err(errno_text("cannot create " + apps));
    // Written whole or not at all.
    if (auto written = varn::platform::replace_user_file(path, *entry); !written) {
      return err("cannot write " + path + ": " + written.error());
    }
  }
  // Loaded by its desktop id: an entry opened by file name has no id, and GIO would save a copy
  // of it (and run the desktop database update) before making it a default.
  GDesktopAppInfo* info = nullptr;
  for (const auto& scheme : schemes) {
    if (is_default_handler(scheme, desktop_id)) continue;
    if (!info) info = g_desktop_app_info_new(desktop_id.c_str());
    if (!info) return err("the desktop does not find " + desktop_id + " under " + apps);
    std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      std::string text = error->message;
      g_error_free(error);
      g_object_unref(info);
      return err("cannot make " + desktop_id + " the handler of " + scheme + ": " + text);
    }
  }
  if (info) g_object_unref(info);
  return path;
}

// Notification markup is XML to the server.
std::string escape_markup(std::string_view text) { return escape_xml(text); }

std::string program_path() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace korvel::linux_desktop
