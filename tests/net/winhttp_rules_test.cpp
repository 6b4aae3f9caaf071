#include "net/winhttp_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varn::net::winhttp {
namespace {

TEST(WinHttpRules, ErrorsSayWhereTheRequestFailed) {
  struct Case {
    std::uint32_t code;
    CallStage stage;
    bool connect, timeout, transfer;
  } cases[] = {
      {kErrorNameNotResolved, {.before_head = true, .connecting = true}, true, false, true},
      {kErrorSecureInvalidCa, {.before_head = true, .connecting = true}, true, false, true},
      {kErrorClientAuthCertNeeded, {.before_head = true}, true, false, true},
      {kErrorTimeout, {.before_head = true, .connecting = true}, true, true, true},  // never connected
      {kErrorTimeout, {.before_head = true}, false, true, true},                     // waiting for the head
      {kErrorTimeout, {}, false, true, false},                                       // reading the body
      {kErrorConnectionError, {.before_head = true}, false, false, true},
      {kErrorInvalidUrl, {.before_head = true}, false, false, false},
      {kErrorRedirectFailed, {.before_head = true}, false, false, false},
      {kErrorInvalidParameter, {.before_head = true}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    HttpFailure f = failure(c.code, "WinHttpSendRequest", c.stage);
    EXPECT_EQ(f.connect, c.connect);
    EXPECT_EQ(f.timeout, c.timeout);
    EXPECT_EQ(f.transfer, c.transfer);
    EXPECT_EQ(f.description, describe(c.code));
    ASSERT_EQ(f.causes.size(), 1u);
    EXPECT_EQ(f.causes[0], "WinHttpSendRequest failed with WinHTTP error " + std::to_string(c.code));
  }
  EXPECT_TRUE(is_connect_code(kErrorSecureFailure));
  EXPECT_FALSE(is_connect_code(kErrorResendRequest));
  EXPECT_STREQ(describe(1), "The request failed");
}

TEST(WinHttpRules, ProxyChallengeTakesTheUsersSignInFirstAndPasswordsOnlyWhenGiven) {
  struct Case {
    std::uint32_t supported;
    bool explicit_credentials;
    std::uint32_t scheme;
  } cases[] = {
      {kSchemeNtlm | kSchemeNegotiate | kSchemeBasic, false, kSchemeNegotiate},
      {kSchemeNtlm | kSchemeBasic, true, kSchemeNtlm},
      {kSchemeBasic, false, 0},
      {kSchemeBasic | kSchemeDigest, true, kSchemeDigest},
      {kSchemeBasic, true, kSchemeBasic},
      {0x4 /* Passport */, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxy_auth_scheme(c.supported, c.explicit_credentials), c.scheme) << c.supported;
}

TEST(WinHttpRules, TheSignedInUsersCredentialsAreNeverOfferedToTheServiceByWinHttp) {
  EXPECT_EQ(autologon_policy(true), kAutologonMedium);
  EXPECT_EQ(autologon_policy(false), kAutologonHigh);
}

SendOutcome head(int status) { return SendOutcome{.status = status}; }
SendOutcome resend_asked(const char* call = "WinHttpReceiveResponse") {
  return SendOutcome{.error = kErrorResendRequest, .call = call, .stage = {.before_head = true}};
}

// One request's sends, outcome by outcome: the steps taken, then how it ended.
struct Played {
  std::vector<NextStep> steps;
  std::optional<HttpFailure> failed;
};
Played play(const std::vector<SendOutcome>& outcomes, bool via_proxy) {
  Played p;
  SendRounds rounds;
  for (const auto& o : outcomes) {
    auto next = next_step(rounds, o, via_proxy);
    if (!next) {
      p.failed = next.error();
      break;
    }
    p.steps.push_back(*next);
  }
  return p;
}

TEST(WinHttpRules, AskedResendsAreDoneThreeTimesThenFail) {
  using enum NextStep;
  struct Case {
    const char* why;
    std::vector<SendOutcome> outcomes;
    bool via_proxy;
    std::vector<NextStep> steps;
    bool fails;
  } cases[] = {
      {"a plain answer", {head(200)}, false, {Answer}, false},
      {"asked once", {resend_asked(), head(200)}, false, {Resend, Answer}, false},
      {"asked by the send", {resend_asked("WinHttpSendRequest"), head(204)}, true, {Resend, Answer}, false},
      {"asked three times",
       {resend_asked(), resend_asked(), resend_asked(), head(200)},
       false,
       {Resend, Resend, Resend, Answer},
       false},
      {"asked a fourth time",
       {resend_asked(), resend_asked(), resend_asked(), resend_asked()},
       false,
       {Resend, Resend, Resend},
       true},
      {"the proxy's challenge, then asked during its answer",
       {head(407), resend_asked(), head(200)},
       true,
       {AnswerProxyChallenge, Resend, Answer},
       false},
      {"a second 407 is the answer", {head(407), head(407)}, true, {AnswerProxyChallenge, Answer}, false},
      {"a 407 without a proxy is the answer", {head(407)}, false, {Answer}, false},
      {"a 401 is the service's answer", {head(401)}, true, {Answer}, false},
      {"another error ends the request",
       {SendOutcome{.error = kErrorCannotConnect, .call = "WinHttpSendRequest"}},
       true,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Played p = play(c.outcomes, c.via_proxy);
    EXPECT_EQ(p.steps, c.steps);
    EXPECT_EQ(p.failed.has_value(), c.fails);
  }
  Played looping = play({resend_asked(), resend_asked(), resend_asked(), resend_asked()}, false);
  ASSERT_TRUE(looping.failed);
  EXPECT_TRUE(looping.failed->transfer);
  EXPECT_EQ(looping.failed->causes.at(0), "WinHttpReceiveResponse failed with WinHTTP error 12032");
}

}  // namespace
}  // namespace varn::net::winhttp
