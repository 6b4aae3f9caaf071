#pragma once
// Stand-ins for what activity reporting talks to: the service, the page, notifications.
#include "activity/ports.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/watch.hpp"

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
  base::WatchSender<TestAuth> tx;
};

// One scripted reaction of the service per call; unscripted calls answer 200 with "{}".
struct FakeService : ServicePort {
  struct Call {
    std::string path;
    std::string token;
    std::string body;
    base::SteadyTime at;
    std::shared_ptr<net::CancelSignal> cancel;
  };
  using Reply = std::function<base::Result<CallAnswer, CallError>()>;

  explicit FakeService(const base::Clock& c) : clock(&c) {}

  base::Result<std::string, CallError> get_access_token() override {
    if (on_token) on_token();
    if (!token) return base::Err<CallError>{CallError{CallError::Kind::NotAuthenticated, {}}};
    return *token;
  }
  base::Result<CallAnswer, CallError> post_json(std::string_view path, std::string_view access_token, std::string body,
                                                std::shared_ptr<net::CancelSignal> cancel) override {
    calls.push_back({std::string(path), std::string(access_token), std::move(body), clock->now(), std::move(cancel)});
    if (replies.empty()) return fallback ? fallback() : base::Result<CallAnswer, CallError>(CallAnswer{200, "{}"});
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply();
  }
  std::string backend_returned_text(int status) const override {
    return "Backend returned " + std::to_string(status) + (status == 503 ? " Service Unavailable" : " Other");
  }

  void answer(int status, std::optional<std::string> body = std::string("{}")) {
    replies.push_back([=] { return base::Result<CallAnswer, CallError>(CallAnswer{status, body}); });
  }
  void fail(CallError::Kind kind, std::string text = "down") {
    replies.push_back([=] { return base::Result<CallAnswer, CallError>(base::Err<CallError>{CallError{kind, text}}); });
  }

  const base::Clock* clock;
  std::optional<std::string> token = std::string("tok");
  std::deque<Reply> replies;
  Reply fallback;
  std::function<void()> on_token;  // while the token is fetched
  std::vector<Call> calls;
};

// Every event and notification in one timeline, to check their order.
struct Timeline : EventPort, DesktopNotifier {
  void emit(std::string_view event, base::json::Json payload) override {
    lines.push_back(std::string(event) + " " + base::json::write(payload));
  }
  base::Result<base::Unit> show(const std::string& title, const std::string& body) override {
    lines.push_back("notify " + title + " | " + body);
    if (notify_error) return base::err(*notify_error);
    return base::Unit{};
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::optional<std::string> notify_error;
  std::vector<std::string> lines;
};

}  // namespace varn::activity::testing
