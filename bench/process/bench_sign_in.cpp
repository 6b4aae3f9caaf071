// Leaves this machine signed in the way a browser sign-in ends, so the program starts signed
// in: a PKCE login at the service emulator for this machine's device id, and the refresh token
// stored through the program's own credential store.
//   bench-sign-in ORIGIN        sign in at the emulator serving ORIGIN (http://127.0.0.1:PORT)
//   bench-sign-in --sign-out    remove the stored token
#include "auth/pkce.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "base/os/device_id.hpp"
#include "config/identity.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "bench-sign-in: %s\n", what.c_str());
  return 1;
}

// The code of the callback link on the emulator's login page.
std::string code_from_page(const std::string& page) {
  const std::string marker = "plovanti-desktop://auth/callback?code=";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  const auto end = page.find_first_of("\"&<", begin);
  return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The program's own entry of the credential store.
varn::auth::RefreshTokenStore platform_tokens() {
  return varn::auth::RefreshTokenStore(
      varn::auth::make_platform_credential_store(varn::auth::kCredentialService, varn::auth::kCredentialAccount));
}

int sign_in(const std::string& origin) {
  auto device_id = base::os::make_device_id_source(varn::config::kLinuxDeviceIdApp)->read_device_id();
  if (!device_id) return fail("no device id: " + device_id.error());
  const auto pair = varn::auth::generate_pkce_pair();
  httplib::Client client(origin);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);

  const httplib::Params query{{"codeChallenge", pair.challenge}, {"provider", "microsoft"}, {"deviceId", *device_id}};
  auto authorize = client.Get("/sensors/v1/auth/authorize", query, httplib::Headers{});
  if (!authorize || authorize->status != 200) return fail("authorize request failed at " + origin);
  const auto auth_url = nlohmann::json::parse(authorize->body, nullptr, false).value("authUrl", std::string());
  if (auth_url.rfind(origin, 0) != 0) return fail("unexpected authorize answer: " + authorize->body);

  auto page = client.Get(auth_url.substr(origin.size()));
  if (!page || page->status != 200) return fail("login page failed");
  const std::string code = code_from_page(page->body);
  if (code.empty()) return fail("no callback link on the login page");

  const nlohmann::json body = {{"code", code}, {"deviceId", *device_id}, {"codeVerifier", pair.verifier}};
  auto token = client.Post("/sensors/v1/auth/token", body.dump(), "application/json");
  if (!token || token->status != 200) return fail("token exchange failed");
  const auto refresh = nlohmann::json::parse(token->body, nullptr, false).value("refreshToken", std::string());
  if (refresh.empty()) return fail("no refresh token in the exchange answer");

  if (auto saved = platform_tokens().save_refresh_token(refresh); !saved) return fail(saved.error());
  auto stored = platform_tokens().load_refresh_token();
  if (!stored || !stored->has_value() || **stored != refresh) return fail("the stored token does not read back");
  std::printf("signed in as device %s\n", device_id->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "--sign-out") {
    auto removed = platform_tokens().delete_refresh_token();
    return removed ? 0 : fail(removed.error());
  }
  if (arg.rfind("http://", 0) == 0) return sign_in(arg);
  std::fprintf(stderr, "usage: bench-sign-in ORIGIN | --sign-out\n");
  return 2;
}
