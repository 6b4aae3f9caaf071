// The control endpoints under "/emulator/" that scripts and other processes use: health, the
// recorded requests, reset, scripted faults, refresh tokens and the configuration.
#include "emulator_impl.hpp"

#include <exception>

namespace varn::emulator {

using detail::json;
using detail::json_reply;

void ServiceEmulator::Impl::control(const httplib::Request& req, httplib::Response& res) {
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
      if (j.contains("date")) f.date = j.at("date").get<std::string>();
      faults.push_back(std::move(f));
      return json_reply(res, 200, json::object());
    }
    // A refresh token for a device, as if it had signed in earlier (a stored sign-in at start).
    if (req.path == "/emulator/refresh-tokens") {
      return json_reply(res, 200, {{"refreshToken", issue_refresh(j.at("deviceId").get<std::string>())}});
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

void ServiceEmulator::Impl::reset_locked() {
  requests.clear();
  faults.clear();
  logins.clear();
  codes.clear();
  refresh_tokens.clear();
}

}  // namespace varn::emulator
