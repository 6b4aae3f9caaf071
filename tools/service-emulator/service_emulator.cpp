// Routing and the emulator's public face; the endpoint groups have a file each.
#include "emulator_impl.hpp"

#include <cstdio>

#include <chrono>

namespace varn::emulator {

using detail::json_reply;

void ServiceEmulator::Impl::route(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex);
  if (req.path.rfind("/emulator/", 0) == 0 && req.path != "/emulator/login") return control(req, res);
  record(req);
  if (apply_fault(req, res, lock)) return;
  const std::string& p = req.path;
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  if (get && p == "/sensors/v1/auth/authorize") return authorize(req, res);
  if (get && p == "/emulator/login") return login_page(req, res);
  if (post && p == "/sensors/v1/auth/token") return token_exchange(req, res);
  if (post && p == "/sensors/v1/auth/token/refresh") return token_refresh(req, res);
  if (get && p == "/sensors/v1/auth/mdm/config") return mdm_config(res);
  if (post && p == "/sensors/v1/auth/mdm/activate") return mdm_activate(req, res);
  if (post && p == "/sensors/v1/activity") return activity(req, res);
  if (post && p == "/sensors/v1/heartbeat") return heartbeat(req, res);
  json_reply(res, 404, {{"error", "no such endpoint"}});
}

void ServiceEmulator::Impl::install_routes() {
#ifndef _WIN32
  // cpp-httplib's default takes SO_REUSEPORT, which lets a second emulator share a taken port
  // and the two answer requests in turn; SO_REUSEADDR alone makes the second bind fail at once.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
#endif
  // Without it, a reused connection waits for the peer's delayed acknowledgement: ~40 ms.
  server->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  // Every answer is dated by the service's clock, as an origin server with a clock does.
  server->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
    // A fault's own Date stays (an empty one means none).
    if (res.has_header("Date")) {
      if (res.get_header_value("Date").empty()) res.headers.erase("Date");
      return;
    }
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const auto now = floor<seconds>(this->now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d GMT", kDays[weekday(day).c_encoding()],
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    res.set_header("Date", text);
  });
}

ServiceEmulator::ServiceEmulator(Config config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->install_routes();
}

ServiceEmulator::ServiceEmulator(Config config, TlsFiles tls, std::string public_host)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->server = std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str());
  impl_->tls = true;
  impl_->public_host = std::move(public_host);
  impl_->install_routes();
}

int ServiceEmulator::port() const { return impl_->port; }

ServiceEmulator::~ServiceEmulator() { stop(); }

int ServiceEmulator::start(const std::string& host, int port) {
  const int bound = port == 0 ? impl_->server->bind_to_any_port(host.c_str())
                              : (impl_->server->bind_to_port(host.c_str(), port) ? port : -1);
  if (bound <= 0) return 0;
  impl_->port = bound;
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // The socket is bound already, so early connections wait in the backlog; stop() must not
  // race the accept loop's start, hence the wait.
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

bool ServiceEmulator::listen_blocking(const std::string& host, int port) {
  if (!impl_->server->bind_to_port(host.c_str(), port)) return false;
  impl_->port = port;
  return impl_->server->listen_after_bind();
}

void ServiceEmulator::stop() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ServiceEmulator::origin() const { return impl_->origin(); }

std::vector<RecordedRequest> ServiceEmulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> ServiceEmulator::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void ServiceEmulator::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void ServiceEmulator::set_config(Config config) {
  std::lock_guard lock(impl_->mutex);
  impl_->config = std::move(config);
}

void ServiceEmulator::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->reset_locked();
}

std::string ServiceEmulator::issue_refresh_token(const std::string& device_id) {
  std::lock_guard lock(impl_->mutex);
  return impl_->issue_refresh(device_id);
}

void ServiceEmulator::revoke_refresh_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_tokens.clear();
}

void ServiceEmulator::revoke_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->access_epoch;
}

std::string ServiceEmulator::make_access_token(std::int64_t exp_unix_seconds,
                                               const nlohmann::json& extra_claims) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->make_access_token(exp_unix_seconds, "", extra_claims);
}

void ServiceEmulator::advance_clock(std::chrono::seconds by) { impl_->clock_offset += by.count(); }

std::int64_t ServiceEmulator::unix_now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(impl_->now().time_since_epoch()).count();
}

}  // namespace varn::emulator
