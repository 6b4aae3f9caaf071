#pragma once
// What activity reporting needs of the rest of the program, in the narrowest form. The
// program's adapters (app_ports.hpp) back them with the framework and the API client; tests
// back them with fakes.
#include "base/json/write.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/waker.hpp"
#include "base/runtime/watch.hpp"
#include "net/cancel_signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varn::activity {

// The signed-in state as these tasks read it.
struct SessionView {
  std::uint64_t generation = 0;
  bool signed_in = false;
  friend bool operator==(const SessionView&, const SessionView&) = default;
};

// A reader of the signed-in state that remembers what it has seen.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  virtual bool changed() const = 0;
  virtual SessionView mark_seen() = 0;
  // Reads without touching the seen mark.
  virtual SessionView peek() const = 0;
  virtual bool closed() const = 0;
  virtual void set_waker(base::Waker waker) = 0;
};

// Any watch whose value has `generation` and `signed_in`.
template <typename State>
class WatchSessionSource final : public SessionSource {
 public:
  explicit WatchSessionSource(base::WatchReceiver<State> rx) : rx_(std::move(rx)) {}
  bool changed() const override { return rx_.changed(); }
  SessionView mark_seen() override { return view(rx_.borrow_and_mark_seen()); }
  SessionView peek() const override { return view(rx_.peek()); }
  bool closed() const override { return rx_.closed(); }
  void set_waker(base::Waker waker) override { rx_.set_waker(std::move(waker)); }

 private:
  static SessionView view(const State& s) { return {s.generation, s.signed_in}; }
  base::WatchReceiver<State> rx_;
};

// The failure kinds of a call to the service.
struct CallError {
  enum class Kind { NotAuthenticated, Unauthorized, Network, Other };
  Kind kind = Kind::Other;
  std::string text;
  // Other: the service answered 408, 429 or 5xx (or the token refresh did): worth sending again.
  bool transient = false;
  friend bool operator==(const CallError&, const CallError&) = default;
};

// An answer of the service. `body` is none when a 2xx body could not be read (broken
// connection, time limit, larger than the client accepts).
struct CallAnswer {
  int status = 0;
  std::optional<std::string> body;
};

// The data calls: the access token, then a POST with it.
class ServicePort {
 public:
  virtual ~ServicePort() = default;
  virtual base::Result<std::string, CallError> get_access_token() = 0;
  // A request without an answer is Network or Other; a request that runs into the time
  // limit, or is abandoned because `cancel` (none: never) was raised, is Network.
  virtual base::Result<CallAnswer, CallError> post_json(std::string_view path, std::string_view access_token,
                                                        std::string body,
                                                        std::shared_ptr<net::CancelSignal> cancel) = 0;
  // "Backend returned 503 Service Unavailable".
  virtual std::string backend_returned_text(int status) const = 0;
};

// Page events; a failure to emit is ignored.
class EventPort {
 public:
  virtual ~EventPort() = default;
  virtual void emit(std::string_view event, base::json::Json payload) = 0;
};

// Shows the user a desktop notification with a title and a body; the adapter encodes the texts
// for its notification format.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual base::Result<base::Unit> show(const std::string& title, const std::string& body) = 0;
};

// Ends the session after an HTTP 401; concurrent callers share one recovery.
using SessionRecovery = std::function<base::Result<base::Unit>()>;
// Runs work as a detached task.
using Spawner = std::function<void(std::string name, std::function<void()> work)>;

}  // namespace varn::activity
