#pragma once
// The emulator's state and its handlers, shared by the files of the endpoint groups (auth, mdm,
// activity, control). Every handler runs with the mutex held.
#include "service_emulator.hpp"

#include <atomic>
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varn::emulator {

namespace detail {

using nlohmann::json;

std::string base64url(const unsigned char* data, std::size_t size);
std::string base64url(const std::string& s);
std::string random_token(std::size_t bytes);
std::string s256(const std::string& verifier);
std::string hmac_sha256(const std::string& key, const std::string& data);
std::string lower(std::string s);
void json_reply(httplib::Response& res, int status, const json& body);

}  // namespace detail

struct ServiceEmulator::Impl {
  using json = nlohmann::json;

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
  std::map<std::string, PendingLogin> logins;         // session -> login
  std::map<std::string, IssuedCode> codes;            // code -> issued
  std::map<std::string, std::string> refresh_tokens;  // token -> device id
  std::string signing_key = detail::random_token(32);
  std::int64_t access_epoch = 0;              // bumped to revoke access tokens
  std::atomic<std::int64_t> clock_offset{0};  // seconds ahead of the system clock
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::now() + std::chrono::seconds(clock_offset.load());
  }
  int port = 0;
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  std::thread thread;

  std::string public_host = "127.0.0.1";
  bool tls = false;
  std::string origin() const { return (tls ? "https://" : "http://") + public_host + ":" + std::to_string(port); }

  // Tokens (tokens.cpp).
  std::string make_access_token(std::int64_t exp, const std::string& device_id,
                                const json& extra_claims = json::object()) const;
  // Checks "Authorization: Bearer <token>": signature, expiry and epoch.
  bool bearer_valid(const httplib::Request& req) const;
  std::string issue_refresh(const std::string& device_id);

  // Every request before its endpoint (requests.cpp).
  void record(const httplib::Request& req);
  // Applies a scripted fault to this request, if one matches. Returns true when handled.
  bool apply_fault(const httplib::Request& req, httplib::Response& res, std::unique_lock<std::mutex>& lock);

  static std::optional<json> body_json(const httplib::Request& req);
  static std::optional<std::string> text_member(const json& j, const char* key);

  // Browser sign-in and token refresh (auth_endpoints.cpp).
  void authorize(const httplib::Request& req, httplib::Response& res);
  void login_page(const httplib::Request& req, httplib::Response& res);
  void token_exchange(const httplib::Request& req, httplib::Response& res);
  void token_refresh(const httplib::Request& req, httplib::Response& res);

  // Managed activation (mdm_endpoints.cpp).
  void mdm_config(httplib::Response& res);
  void mdm_activate(const httplib::Request& req, httplib::Response& res);

  // Activity and heartbeat (activity_endpoints.cpp).
  const Office* recognise(const json& body) const;
  json booking_for(const Office& office) const;
  void activity(const httplib::Request& req, httplib::Response& res);
  void heartbeat(const httplib::Request& req, httplib::Response& res);

  // "/emulator/" (control_endpoints.cpp).
  void control(const httplib::Request& req, httplib::Response& res);
  void reset_locked();

  // Which handler answers (service_emulator.cpp).
  void route(const httplib::Request& req, httplib::Response& res);
  void install_routes();
};

}  // namespace varn::emulator
