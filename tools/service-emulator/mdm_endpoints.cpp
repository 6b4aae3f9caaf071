// Managed activation: the configuration the broker sign-in needs, and activation with an Entra
// token.
#include "emulator_impl.hpp"

namespace varn::emulator {

using detail::json_reply;

void ServiceEmulator::Impl::mdm_config(httplib::Response& res) {
  json_reply(res, 200, {{"microsoftClientId", config.microsoft_client_id}, {"tenant", "organizations"}});
}

void ServiceEmulator::Impl::mdm_activate(const httplib::Request& req, httplib::Response& res) {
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

}  // namespace varn::emulator
