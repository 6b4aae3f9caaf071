// Browser sign-in (authorize, the login page that sends the browser back to the program,
// token exchange with PKCE S256) and token refresh.
#include "emulator_impl.hpp"

#include <chrono>

namespace varn::emulator {
namespace {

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

}  // namespace

using detail::json_reply;
using detail::random_token;
using detail::s256;

void ServiceEmulator::Impl::authorize(const httplib::Request& req, httplib::Response& res) {
  const std::string challenge = req.get_param_value("codeChallenge");
  const std::string device_id = req.get_param_value("deviceId");
  if (challenge.size() != 43 || device_id.empty() || req.get_param_value("provider").empty()) {
    return json_reply(res, 400, {{"error", "codeChallenge, provider and deviceId are required"}});
  }
  const std::string session = random_token(12);
  logins[session] = {challenge, device_id};
  json_reply(res, 200, {{"authUrl", origin() + "/emulator/login?session=" + session}});
}

void ServiceEmulator::Impl::login_page(const httplib::Request& req, httplib::Response& res) {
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
  res.set_content(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to plovanti</title>"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
          html_escape(link) +
          "\"></head><body>"
          "<p>Signed in. Returning to plovanti Varn&hellip;</p>"
          "<p><a id=\"continue\" href=\"" +
          html_escape(link) +
          "\">Continue</a> &middot; "
          "<a id=\"deny\" href=\"" +
          html_escape(deny) + "\">Decline</a></p></body></html>",
      "text/html; charset=utf-8");
}

void ServiceEmulator::Impl::token_exchange(const httplib::Request& req, httplib::Response& res) {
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

void ServiceEmulator::Impl::token_refresh(const httplib::Request& req, httplib::Response& res) {
  const auto body = body_json(req);
  if (!body) return json_reply(res, 400, {{"error", "invalid body"}});
  const auto token = text_member(*body, "refreshToken");
  const auto device_id = text_member(*body, "deviceId");
  if (!token || !device_id) return json_reply(res, 400, {{"error", "missing member"}});
  auto it = refresh_tokens.find(*token);
  if (it == refresh_tokens.end() || it->second != *device_id) {
    return json_reply(res, 401, {{"error", "invalid refresh token"}});
  }
  const auto exp =
      std::chrono::duration_cast<std::chrono::seconds>((now() + config.access_token_ttl).time_since_epoch()).count();
  json_reply(res, 200,
             {{"accessToken", make_access_token(exp, *device_id)}, {"expiresIn", config.access_token_ttl.count()}});
}

}  // namespace varn::emulator
