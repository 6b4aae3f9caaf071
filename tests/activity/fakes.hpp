#pragma once
// Stand-ins for what activity reporting talks to: the service, the page, notifications.
#include "activity/ports.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varn::activity::testing {

struct TestAuth {
  std::uint64_t generation = 1;
  bool signed_in = false;
};

// The signed-in state as the token provider owns it.
struct Session {
  explicit Session(bool signed_in) : tx(TestAuth{1, signed_in}) {}
  void publish(bool signed_in) {
    auto next = tx.get();
    next = TestAuth{next.generation + 1, signed_in};
    tx.send(next);
  }
  std::unique_ptr<SessionSource> reader() const {
    return std::make_unique<WatchSessionSource<TestAuth>>(tx.subscribe());
  }
  WatchSender<TestAuth> tx;
};

// One scripted reaction of the service per call; unscripted calls answer 200 with "{}".
struct FakeService : ServicePort {
  struct Call {
    std::string path;
    std::string token;
    std::string body;
    SteadyTime at;
    std::shared_ptr<net::CancelSignal> cancel;
  };
  using Reply = std::function<Result<CallAnswer, CallError>()>;

  explicit FakeService(const Clock& c) : clock(&c) {}

  Result<std::string, CallError> get_access_token() override {
    if (on_token) on_token();
    if (!token) return Err<CallError>{CallError{CallError::Kind::NotAuthenticated, {}}};
    return *token;
  }
  Result<CallAnswer, CallError> post_json(std::string_view path, std::string_view access_token,
                                          std::string body, std::shared_ptr<net::CancelSignal> cancel) override {
    calls.push_back({std::string(path), std::string(access_token), std::move(body), clock->now(), std::move(cancel)});
    if (replies.empty()) return fallback ? fallback() : Result<CallAnswer, CallError>(CallAnswer{200, "{}"});
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply();
  }
  std::string backend_returned_text(int status) const override {
    return "Backend returned " + std::to_string(status) + (status == 503 ? " Service Unavailable" : " Other");
  }

  void answer(int status, std::optional<std::string> body = std::string("{}")) {
    replies.push_back([=] { return Result<CallAnswer, CallError>(CallAnswer{status, body}); });
  }
  void fail(CallError::Kind kind, std::string text = "down") {
    replies.push_back([=] { return Result<CallAnswer, CallError>(Err<CallError>{CallError{kind, text}}); });
  }

  const Clock* clock;
  std::optional<std::string> token = std::string("tok");
  std::deque<Reply> replies;
  Reply fallback;
  std::function<void()> on_token;  // while the token is fetched
  std::vector<Call> calls;
};

// Every event and notification in one timeline, to check their order.
struct Timeline : EventPort, NotificationPort {
  void emit(std::string_view event, json::Json payload) override {
    lines.push_back(std::string(event) + " " + json::write(payload));
  }
  Result<Unit> show(const std::string& title, const std::string& body) override {
    lines.push_back("notify " + title + " | " + body);
    if (notify_error) return err(*notify_error);
    return Unit{};
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::optional<std::string> notify_error;
  std::vector<std::string> lines;
};

}  // namespace varn::activity::testing
