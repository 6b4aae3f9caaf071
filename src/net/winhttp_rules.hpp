#pragma once
// The decisions of the WinHTTP transport over what WinHTTP answers: error kinds, the scheme a
// proxy's challenge is answered with, the logon policy, and when a request is sent again. Kept
// portable, with WinHTTP's numbers written out, so they are tested on every platform; the
// Windows adapter checks the numbers against the SDK's.
#include "net/transport.hpp"

#include <cstdint>

namespace varn::net::winhttp {

// WinHTTP's error codes (winhttp.h), and Win32's invalid parameter.
inline constexpr std::uint32_t kErrorTimeout = 12002;
inline constexpr std::uint32_t kErrorInvalidUrl = 12005;
inline constexpr std::uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kErrorNameNotResolved = 12007;
inline constexpr std::uint32_t kErrorCannotConnect = 12029;
inline constexpr std::uint32_t kErrorConnectionError = 12030;
inline constexpr std::uint32_t kErrorResendRequest = 12032;
inline constexpr std::uint32_t kErrorSecureCertDateInvalid = 12037;
inline constexpr std::uint32_t kErrorSecureCertCnInvalid = 12038;
inline constexpr std::uint32_t kErrorClientAuthCertNeeded = 12044;
inline constexpr std::uint32_t kErrorSecureInvalidCa = 12045;
inline constexpr std::uint32_t kErrorSecureCertRevFailed = 12057;
inline constexpr std::uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr std::uint32_t kErrorRedirectFailed = 12156;
inline constexpr std::uint32_t kErrorSecureChannelError = 12157;
inline constexpr std::uint32_t kErrorSecureInvalidCert = 12169;
inline constexpr std::uint32_t kErrorSecureCertRevoked = 12170;
inline constexpr std::uint32_t kErrorSecureFailure = 12175;
inline constexpr std::uint32_t kErrorSecureCertWrongUsage = 12179;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// Authentication schemes (WINHTTP_AUTH_SCHEME_*) and targets (WINHTTP_AUTH_TARGET_*).
inline constexpr std::uint32_t kSchemeBasic = 0x1;
inline constexpr std::uint32_t kSchemeNtlm = 0x2;
inline constexpr std::uint32_t kSchemeDigest = 0x8;
inline constexpr std::uint32_t kSchemeNegotiate = 0x10;
inline constexpr std::uint32_t kTargetServer = 0;
inline constexpr std::uint32_t kTargetProxy = 1;

// Logon policies (WINHTTP_AUTOLOGON_SECURITY_LEVEL_*).
inline constexpr std::uint32_t kAutologonMedium = 0;
inline constexpr std::uint32_t kAutologonLow = 1;
inline constexpr std::uint32_t kAutologonHigh = 2;

inline constexpr int kStatusProxyAuthRequired = 407;

// The one-line wording of a WinHTTP error.
const char* describe(std::uint32_t code);

// Name resolution, TCP, TLS or the client certificate: the server was never reached.
bool is_connect_code(std::uint32_t code);

// Where in a request a call failed.
struct CallStage {
  bool before_head = false;  // before the answer's head, so there is no answer
  bool connecting = false;   // while the connection is made: a time limit here is a connect failure
};

HttpFailure failure(std::uint32_t code, const char* call, CallStage stage);

// The scheme to answer a proxy's challenge with: the ones that can carry the user's Windows
// sign-in first, then those that need a name and password; 0 when none of the offered ones is.
std::uint32_t proxy_auth_scheme(std::uint32_t supported, bool explicit_credentials);

// When WinHTTP may offer the signed-in user's own credentials by itself. Through a proxy, only to
// the intranet (the proxy's challenge is answered explicitly, for the proxy alone); a direct
// request never, so the service is never offered them.
std::uint32_t autologon_policy(bool via_proxy);

// How often one request is sent again because WinHTTP asked for it (an authentication step or
// a connection it had to make anew); a loop of such asks ends in a failure.
inline constexpr int kMaxResends = 3;

// What the transport does after one send and the wait for the answer's head.
enum class NextStep {
  Answer,               // the head is the answer
  Resend,               // send the same request again on the same handle
  AnswerProxyChallenge  // set the proxy's credentials, then send again
};

// One request's sends so far.
struct SendRounds {
  int resends = 0;
  bool proxy_challenged = false;
};

// How one send and its wait for the head ended: WinHTTP's code of the call that failed, or 0 when
// the head came with `status`.
struct SendOutcome {
  std::uint32_t error = 0;
  const char* call = "";
  CallStage stage{};
  int status = 0;
};

// The next step, or the failure that ends the request.
base::Result<NextStep, HttpFailure> next_step(SendRounds& rounds, const SendOutcome& outcome, bool via_proxy);

}  // namespace varn::net::winhttp
