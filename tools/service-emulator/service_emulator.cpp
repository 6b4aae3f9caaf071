#include "service_emulator.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <stdexcept>

namespace varn::emulator {
namespace {

using nlohmann::json;

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url(const std::string& s) {
  return base64url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return base64url(buf.data(), buf.size());
}

std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return base64url(out, len);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

BookingMode booking_mode_from(const std::string& s) {
  if (s == "none") return BookingMode::None;
  if (s == "newBookingCreated") return BookingMode::NewBookingCreated;
  if (s == "booked") return BookingMode::Booked;
  if (s == "deskOccupied") return BookingMode::DeskOccupied;
  throw std::invalid_argument("unknown booking mode: " + s);
}

void json_reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

Config Config::from_json(const json& j) {
  Config c;
  for (const auto& o : j.value("offices", json::array())) {
    Office office;
    office.uuid = o.at("uuid").get<std::string>();
    office.name = o.at("name").get<std::string>();
    for (const auto& m : o.value("gatewayMacs", json::array())) office.gateway_macs.push_back(lower(m.get<std::string>()));
    for (const auto& ip : o.value("gatewayIps", json::array())) office.gateway_ips.push_back(ip.get<std::string>());
    for (const auto& s : o.value("monitorSerials", json::array())) office.monitor_serials.push_back(s.get<std::string>());
    c.offices.push_back(std::move(office));
  }
  if (j.contains("booking")) c.booking = booking_mode_from(j.at("booking").get<std::string>());
  if (j.contains("email")) c.email = j.at("email").get<std::string>();
  if (j.contains("microsoftClientId")) c.microsoft_client_id = j.at("microsoftClientId").get<std::string>();
  if (j.contains("accessTokenTtlSeconds")) c.access_token_ttl = std::chrono::seconds(j.at("accessTokenTtlSeconds").get<int>());
  if (j.contains("expectedEntraToken")) c.expected_entra_token = j.at("expectedEntraToken").get<std::string>();
  return c;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

json RecordedRequest::to_json() const {
  json q = json::array();
  for (const auto& [k, v] : query) q.push_back(json::array({k, v}));
  json h = json::object();
  for (const auto& [k, v] : headers) h[k] = v;
  return json{{"method", method}, {"path", path}, {"query", q}, {"headers", h}, {"body", body},
              {"receivedUnixMs", received_unix_ms}};
}

struct ServiceEmulator::Impl {
  struct PendingLogin {
    std::string challenge;
    std::string device_id;
  };
  struct IssuedCode {
    std::string challenge;
    std::string device_id;
  };

  mutable std::mutex mutex;
  Config config;
  std::vector<RecordedRequest> requests;
  std::vector<Fault> faults;
  std::map<std::string, PendingLogin> logins;       // session -> login
  std::map<std::string, IssuedCode> codes;           // code -> issued
  std::map<std::string, std::string> refresh_tokens;  // token -> device id
  std::string signing_key = random_token(32);
  std::int64_t access_epoch = 0;  // bumped to revoke access tokens
  int port = 0;
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  std::thread thread;

  std::string public_host = "127.0.0.1";
  bool tls = false;
  std::string origin() const { return (tls ? "https://" : "http://") + public_host + ":" + std::to_string(port); }

  std::string make_access_token(std::int64_t exp, const std::string& device_id) const {
    const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const json payload = {{"sub", "user-1"}, {"email", config.email}, {"exp", exp}, {"deviceId", device_id},
                          {"epoch", access_epoch}};
    const std::string signing_input = base64url(header.dump()) + "." + base64url(payload.dump());
    return signing_input + "." + hmac_sha256(signing_key, signing_input);
  }

  // Checks "Authorization: Bearer <token>": signature, expiry and epoch.
  bool bearer_valid(const httplib::Request& req) const {
    const std::string auth = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (auth.rfind(prefix, 0) != 0) return false;
    const std::string token = auth.substr(prefix.size());
    const auto last_dot = token.rfind('.');
    const auto first_dot = token.find('.');
    if (last_dot == std::string::npos || first_dot == last_dot) return false;
    if (hmac_sha256(signing_key, token.substr(0, last_dot)) != token.substr(last_dot + 1)) return false;
    // The payload is ours, so decoding it back is safe; base64url → base64 for OpenSSL.
    std::string b64 = token.substr(first_dot + 1, last_dot - first_dot - 1);
    std::replace(b64.begin(), b64.end(), '-', '+');
    std::replace(b64.begin(), b64.end(), '_', '/');
    while (b64.size() % 4) b64 += '=';
    std::string decoded(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return false;
    decoded.resize(static_cast<std::size_t>(n));
    while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
    const json payload = json::parse(decoded, nullptr, false);
    if (!payload.is_object()) return false;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return payload.value("exp", std::int64_t{0}) > now && payload.value("epoch", std::int64_t{-1}) == access_epoch;
  }

  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.received_unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
    // httplib keeps params in a multimap; keep the order of the raw target instead.
    const auto qpos = req.target.find('?');
    if (qpos != std::string::npos) {
      r.query.clear();
      std::string rest = req.target.substr(qpos + 1);
      std::size_t start = 0;
      while (start <= rest.size()) {
        const auto amp = rest.find('&', start);
        const std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!pair.empty()) {
          const auto eq = pair.find('=');
          std::string k = pair.substr(0, eq);
          std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
          std::replace(k.begin(), k.end(), '+', ' ');
          std::replace(v.begin(), v.end(), '+', ' ');
          r.query.emplace_back(httplib::detail::decode_url(k, false), httplib::detail::decode_url(v, false));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    for (const auto& [k, v] : req.headers) {
      // httplib adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace(k, v);
    }
    r.body = req.body;
    requests.push_back(std::move(r));
  }

  // Applies a scripted fault to this request, if one matches. Returns true when handled.
  bool apply_fault(const httplib::Request& req, httplib::Response& res, std::unique_lock<std::mutex>& lock) {
    auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.path == req.path; });
    if (it == faults.end()) return false;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    if (f.delay.count() > 0) {
      lock.unlock();
      std::this_thread::sleep_for(f.delay);
      lock.lock();
    }
    if (f.close) {
      // The head goes out, then the connection ends before the promised body.
      res.status = f.status.value_or(200);
      res.set_content_provider(
          1024, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return true;
    }
    if (f.status || f.body) {
      res.status = f.status.value_or(200);
      res.set_content(f.body.value_or(""), "application/json");
      return true;
    }
    return false;  // a pure delay: answer normally
  }

  static std::optional<json> body_json(const httplib::Request& req) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
  }

  static std::optional<std::string> text_member(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  std::string issue_refresh(const std::string& device_id) {
    std::string token = "rt-" + random_token(24);
    refresh_tokens[token] = device_id;
    return token;
  }

  // --- handlers; each runs with the mutex held ---

  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string challenge = req.get_param_value("codeChallenge");
    const std::string device_id = req.get_param_value("deviceId");
    if (challenge.size() != 43 || device_id.empty() || req.get_param_value("provider").empty()) {
      return json_reply(res, 400, {{"error", "codeChallenge, provider and deviceId are required"}});
    }
    const std::string session = random_token(12);
    logins[session] = {challenge, device_id};
    json_reply(res, 200, {{"authUrl", origin() + "/emulator/login?session=" + session}});
  }

  void login_page(const httplib::Request& req, httplib::Response& res) {
    const std::string session = req.get_param_value("session");
    auto it = logins.find(session);
    if (it == logins.end()) {
      res.status = 404;
      res.set_content("<!doctype html><title>Sign-in expired</title><p>This sign-in link is unknown or was used.",
                      "text/html; charset=utf-8");
      return;
    }
    const std::string code = "code-" + random_token(18);
    codes[code] = {it->second.challenge, it->second.device_id};
    logins.erase(it);
    const std::string link = "plovanti-desktop://auth/callback?code=" + code;
    const std::string deny = "plovanti-desktop://auth/callback?error=access_denied&error_description=" +
                             httplib::detail::encode_query_param("The user declined the sign-in");
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to plovanti</title>"
                    "<meta http-equiv=\"refresh\" content=\"0; url=" + html_escape(link) + "\"></head><body>"
                    "<p>Signed in. Returning to plovanti Varn&hellip;</p>"
                    "<p><a id=\"continue\" href=\"" + html_escape(link) + "\">Continue</a> &middot; "
                    "<a id=\"deny\" href=\"" + html_escape(deny) + "\">Decline</a></p></body></html>",
                    "text/html; charset=utf-8");
  }

  void token_exchange(const httplib::Request& req, httplib::Response& res) {
    const auto body = body_json(req);
    if (!body) return json_reply(res, 400, {{"error", "invalid body"}});
    const auto code = text_member(*body, "code");
    const auto device_id = text_member(*body, "deviceId");
    const auto verifier = text_member(*body, "codeVerifier");
    if (!code || !device_id || !verifier) return json_reply(res, 400, {{"error", "missing member"}});
    auto it = codes.find(*code);
    if (it == codes.end()) return json_reply(res, 400, {{"error", "unknown or used code"}});
    const IssuedCode issued = it->second;
    codes.erase(it);  // a code is good for one exchange, right or wrong
    if (issued.device_id != *device_id) return json_reply(res, 400, {{"error", "device mismatch"}});
    if (s256(*verifier) != issued.challenge) return json_reply(res, 400, {{"error", "PKCE verification failed"}});
    json_reply(res, 200, {{"refreshToken", issue_refresh(*device_id)}, {"tokenType", "refresh"}});
  }

  void token_refresh(const httplib::Request& req, httplib::Response& res) {
    const auto body = body_json(req);
    if (!body) return json_reply(res, 400, {{"error", "invalid body"}});
    const auto token = text_member(*body, "refreshToken");
    const auto device_id = text_member(*body, "deviceId");
    if (!token || !device_id) return json_reply(res, 400, {{"error", "missing member"}});
    auto it = refresh_tokens.find(*token);
    if (it == refresh_tokens.end() || it->second != *device_id) {
      return json_reply(res, 401, {{"error", "invalid refresh token"}});
    }
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() + config.access_token_ttl).time_since_epoch())
                         .count();
    json_reply(res, 200, {{"accessToken", make_access_token(exp, *device_id)}, {"expiresIn", config.access_token_ttl.count()}});
  }

  void mdm_config(httplib::Response& res) {
    json_reply(res, 200, {{"microsoftClientId", config.microsoft_client_id}, {"tenant", "organizations"}});
  }

  void mdm_activate(const httplib::Request& req, httplib::Response& res) {
    const auto body = body_json(req);
    if (!body) return json_reply(res, 400, {{"error", "invalid body"}});
    const auto entra = text_member(*body, "entraToken");
    const auto device_id = text_member(*body, "deviceId");
    const auto mode = text_member(*body, "authMode");
    if (!entra || !device_id || !mode || entra->empty()) return json_reply(res, 400, {{"error", "missing member"}});
    if (*mode != "user" && *mode != "company") return json_reply(res, 400, {{"error", "unknown authMode"}});
    if (config.expected_entra_token && *entra != *config.expected_entra_token) {
      return json_reply(res, 401, {{"error", "Entra token rejected"}});
    }
    json_reply(res, 200, {{"refreshToken", issue_refresh(*device_id)}});
  }

  const Office* recognise(const json& body) const {
    std::set<std::string> macs, ips, serials;
    for (const auto& n : body.value("networks", json::array())) {
      if (n.contains("gatewayMac") && n["gatewayMac"].is_string()) macs.insert(lower(n["gatewayMac"].get<std::string>()));
      if (n.contains("gatewayIp") && n["gatewayIp"].is_string()) ips.insert(n["gatewayIp"].get<std::string>());
    }
    for (const auto& m : body.value("monitors", json::array())) {
      if (m.contains("serialNumber") && m["serialNumber"].is_string()) serials.insert(m["serialNumber"].get<std::string>());
    }
    for (const auto& office : config.offices) {
      for (const auto& s : office.monitor_serials) if (serials.count(s)) return &office;
      for (const auto& m : office.gateway_macs) if (macs.count(m)) return &office;
      for (const auto& ip : office.gateway_ips) if (ips.count(ip)) return &office;
    }
    return nullptr;
  }

  json booking_for(const Office& office) const {
    const json details = {{"id", "4711"},
                          {"uuid", "b0000000-0000-4000-8000-000000000001"},
                          {"startTime", "2026-12-16T08:00:00Z"},
                          {"endTime", "2026-12-16T17:00:00Z"},
                          {"officeName", office.name},
                          {"floorName", "Floor 2"},
                          {"zoneName", "North"},
                          {"deskName", "Desk 12"},
                          {"checkedIn", true}};
    switch (config.booking) {
      case BookingMode::None: return nullptr;
      case BookingMode::NewBookingCreated: return {{"type", "newBookingCreated"}, {"booking", details}};
      case BookingMode::Booked: return {{"type", "booked"}, {"booking", details}};
      case BookingMode::DeskOccupied: return {{"type", "deskOccupied"}};
    }
    return nullptr;
  }

  void activity(const httplib::Request& req, httplib::Response& res) {
    if (!bearer_valid(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    const auto body = body_json(req);
    if (!body || !body->contains("capturedAt")) return json_reply(res, 400, {{"error", "invalid body"}});
    const Office* office = recognise(*body);
    if (!office) return json_reply(res, 200, {{"detectedOffice", nullptr}, {"bookingStatus", nullptr}});
    json_reply(res, 200, {{"detectedOffice", {{"uuid", office->uuid}, {"name", office->name}, {"city", "Example"}}},
                          {"bookingStatus", booking_for(*office)}});
  }

  void heartbeat(const httplib::Request& req, httplib::Response& res) {
    if (!bearer_valid(req)) return json_reply(res, 401, {{"error", "unauthorized"}});
    const auto body = body_json(req);
    if (!body || !body->contains("capturedAt")) return json_reply(res, 400, {{"error", "invalid body"}});
    res.status = 204;
  }

  void control(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/emulator/health") return res.set_content("ok", "text/plain");
    if (req.path == "/emulator/requests") {
      json all = json::array();
      for (const auto& r : requests) all.push_back(r.to_json());
      return json_reply(res, 200, all);
    }
    if (req.method != "POST") return json_reply(res, 405, {{"error", "POST only"}});
    try {
      if (req.path == "/emulator/reset") {
        reset_locked();
        return json_reply(res, 200, json::object());
      }
      const json j = json::parse(req.body);
      if (req.path == "/emulator/faults") {
        Fault f;
        f.path = j.at("path").get<std::string>();
        if (j.contains("status")) f.status = j.at("status").get<int>();
        if (j.contains("delayMs")) f.delay = std::chrono::milliseconds(j.at("delayMs").get<int>());
        if (j.contains("body")) f.body = j.at("body").get<std::string>();
        f.close = j.value("close", false);
        f.times = j.value("times", -1);
        faults.push_back(std::move(f));
        return json_reply(res, 200, json::object());
      }
      if (req.path == "/emulator/config") {
        config = Config::from_json(j);
        return json_reply(res, 200, json::object());
      }
    } catch (const std::exception& e) {
      return json_reply(res, 400, {{"error", e.what()}});
    }
    json_reply(res, 404, {{"error", "unknown control path"}});
  }

  void reset_locked() {
    requests.clear();
    faults.clear();
    logins.clear();
    codes.clear();
    refresh_tokens.clear();
  }

  void route(const httplib::Request& req, httplib::Response& res) {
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

  void install_routes() {
    // Without it, a reused connection waits for the peer's delayed acknowledgement: ~40 ms.
    server->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
  }
};

ServiceEmulator::ServiceEmulator(Config config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->install_routes();
}

ServiceEmulator::ServiceEmulator(Config config, TlsFiles tls, std::string public_host) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->server = std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str());
  impl_->tls = true;
  impl_->public_host = std::move(public_host);
  impl_->install_routes();
}

int ServiceEmulator::port() const { return impl_->port; }

ServiceEmulator::~ServiceEmulator() { stop(); }

int ServiceEmulator::start(const std::string& host, int port) {
  const int bound = port == 0 ? impl_->server->bind_to_any_port(host.c_str()) : (impl_->server->bind_to_port(host.c_str(), port) ? port : -1);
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

std::string ServiceEmulator::make_access_token(std::int64_t exp_unix_seconds) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->make_access_token(exp_unix_seconds, "");
}

}  // namespace varn::emulator
