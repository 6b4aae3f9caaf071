#pragma once
// Assembling and running an application: services in order, shared state, the command handler,
// the setup hook, and the run loop with exit requests that the program may refuse.
#include <korvel/backend.hpp>
#include <korvel/context.hpp>
#include <korvel/handle.hpp>
#include <korvel/invoke.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace korvel {

// Exit code of a restart request: it is the one exit that prevent() does not stop.
inline constexpr int kRestartExitCode = std::numeric_limits<int>::max();

class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  // Absent when the framework itself decided to end (e.g. after its last window closed).
  std::optional<int> code() const { return code_; }
  void prevent() {
    if (code_ != kRestartExitCode) prevented_ = true;
  }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, WindowEvent, MenuEvent, Exit };
  Kind kind = Kind::Ready;
  ExitRequest* exit_request = nullptr;          // ExitRequested
  std::string label;                            // WindowEvent: window; MenuEvent: tray id
  std::optional<WindowEventKind> window_event;  // WindowEvent
  std::string menu_id;                          // MenuEvent
};

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
// Returns true when it took the command (and answers or will answer it).
using CommandHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<Result<Unit>(const AppHandle&)>;

// A service of the framework. Its built-in commands are "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called while the application is built, in registration order; an error fails the build.
  virtual Result<Unit> initialize(const AppHandle&) { return Unit{}; }
  // Takes one built-in command that passed the permission test. False: "Command {} not found".
  virtual bool invoke(std::string_view, Invocation&) { return false; }
};

class App {
 public:
  explicit App(std::shared_ptr<detail::Runtime> rt) : rt_(std::move(rt)) {}
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Drops every handler, listener and state, so handles captured in them do not keep the
  // application alive in a cycle. The program's App lives until the process ends.
  ~App();
  AppHandle handle() const { return AppHandle(rt_); }
  // Runs the setup hook once (a failure is fatal) and hands the ready event to the handler.
  // run() does this at the loop's first ready event; tests call it with the headless backend.
  void start(RunEventHandler on_run_event);
  // start(), then the backend's event loop; returns the code of an exit that was not prevented.
  int run(RunEventHandler on_run_event);

 private:
  std::shared_ptr<detail::Runtime> rt_;
};

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> service);
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& backend(std::shared_ptr<Backend> backend);

  // Builds from the context; the services are initialised in registration order.
  Result<App> build(AppContext context);

  // For tests of an assembly: what was registered, in order.
  std::vector<std::string> plugin_names() const;
  std::vector<std::type_index> state_types() const;
  bool has_invoke_handler() const { return static_cast<bool>(handler_); }
  bool has_setup() const { return static_cast<bool>(setup_); }

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  CommandHandler handler_;
  SetupHook setup_;
  std::shared_ptr<Backend> backend_;
};

}  // namespace korvel
