#include "net/winhttp_rules.hpp"

#include <string>

namespace varn::net::winhttp {

const char* describe(std::uint32_t code) {
  switch (code) {
    case kErrorTimeout: return "The operation timed out";
    case kErrorNameNotResolved: return "The server name could not be resolved";
    case kErrorCannotConnect: return "Could not connect to the server";
    case kErrorConnectionError: return "The connection with the server was reset or terminated";
    case kErrorSecureFailure: return "The secure connection could not be established";
    case kErrorInvalidUrl: return "The URL is invalid";
    case kErrorUnrecognizedScheme: return "The URL scheme is not supported";
    case kErrorInvalidServerResponse: return "The server response could not be parsed";
    case kErrorRedirectFailed: return "The redirection failed";
    case kErrorResendRequest: return "The request had to be sent again too often";
    default: return "The request failed";
  }
}

bool is_connect_code(std::uint32_t code) {
  switch (code) {
    case kErrorNameNotResolved:
    case kErrorCannotConnect:
    case kErrorSecureFailure:
    case kErrorSecureCertDateInvalid:
    case kErrorSecureCertCnInvalid:
    case kErrorSecureInvalidCa:
    case kErrorSecureCertRevFailed:
    case kErrorSecureChannelError:
    case kErrorSecureInvalidCert:
    case kErrorSecureCertRevoked:
    case kErrorSecureCertWrongUsage:
    case kErrorClientAuthCertNeeded: return true;
    default: return false;
  }
}

namespace {

bool is_invalid_request(std::uint32_t code) {
  return code == kErrorInvalidUrl || code == kErrorUnrecognizedScheme || code == kErrorRedirectFailed ||
         code == kErrorInvalidParameter;
}

}  // namespace

HttpFailure failure(std::uint32_t code, const char* call, CallStage stage) {
  HttpFailure f;
  f.description = describe(code);
  f.causes.push_back(std::string(call) + " failed with WinHTTP error " + std::to_string(code));
  f.timeout = code == kErrorTimeout;
  f.connect = is_connect_code(code) || (f.timeout && stage.connecting);
  f.transfer = stage.before_head && !is_invalid_request(code);
  return f;
}

std::uint32_t proxy_auth_scheme(std::uint32_t supported, bool explicit_credentials) {
  for (std::uint32_t scheme : {kSchemeNegotiate, kSchemeNtlm})
    if (supported & scheme) return scheme;
  if (!explicit_credentials) return 0;
  for (std::uint32_t scheme : {kSchemeDigest, kSchemeBasic})
    if (supported & scheme) return scheme;
  return 0;
}

std::uint32_t autologon_policy(bool via_proxy) { return via_proxy ? kAutologonMedium : kAutologonHigh; }

base::Result<NextStep, HttpFailure> next_step(SendRounds& rounds, const SendOutcome& outcome, bool via_proxy) {
  if (outcome.error == kErrorResendRequest && rounds.resends < kMaxResends) {
    ++rounds.resends;
    return NextStep::Resend;
  }
  if (outcome.error != 0) return base::Err{failure(outcome.error, outcome.call, outcome.stage)};
  // A second 407 is the proxy's answer: the credentials it was given were not enough.
  if (outcome.status == kStatusProxyAuthRequired && via_proxy && !rounds.proxy_challenged) {
    rounds.proxy_challenged = true;
    return NextStep::AnswerProxyChallenge;
  }
  return NextStep::Answer;
}

}  // namespace varn::net::winhttp
