#pragma once
// The application handle: shared state by type, events, windows, tray, services. Cheap to copy;
// tasks and threads hold their own copy.
#include <korvel/json.hpp>
#include <korvel/result.hpp>
#include <korvel/services.hpp>
#include <korvel/tray.hpp>
#include <korvel/window.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace korvel {

struct AppContext;
class Plugin;

namespace detail {
class Runtime;
std::shared_ptr<void> find_state(const Runtime& rt, std::type_index type);
bool add_state(Runtime& rt, std::type_index type, std::shared_ptr<void> value);
}  // namespace detail

using ListenerId = std::uint64_t;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::Runtime> rt) : rt_(std::move(rt)) {}
  explicit operator bool() const { return rt_ != nullptr; }

  // One object per type; a second registration of a type is refused (returns false).
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return detail::add_state(*rt_, std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(detail::find_state(*rt_, std::type_index(typeid(T))));
  }
  // A missing state here is a programming error: fatal.
  template <typename T>
  std::shared_ptr<T> state() const {
    auto s = try_state<T>();
    if (!s) fatal_missing_state(typeid(T).name());
    return s;
  }

  // Sends the event to every page listener and program listener, in emission order, on the
  // event-loop thread. Fails only for a name outside letters, digits, "-", "/", ":", "_".
  Result<Unit> emit(std::string_view event, Json payload) const;
  // Program-side listener, called on the event-loop thread with the payload.
  ListenerId listen(std::string event, std::function<void(const Json&)> handler) const;
  void unlisten(ListenerId id) const;

  // Runs fn on the event-loop thread: at once when already there, else posted in call order.
  void run_on_main(std::function<void()> fn) const;
  bool on_main_thread() const;

  // Asks to end the event loop; the run-event handler may prevent it.
  void request_exit(int code) const;
  // Exit with the reserved restart code, which cannot be prevented.
  void request_restart() const;

  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;

  const AppContext& context() const;
  AppPaths path() const;
  std::string app_origin() const;
  // The registered service of that name ("log", "opener", ...), or null.
  Plugin* plugin(std::string_view name) const;

  // Opener: the operating system's handler, started with an argument list (never a shell).
  Result<Unit> open_path(const std::string& path) const;
  // Only mailto:, tel:, http: and https: addresses are opened.
  Result<Unit> open_url(const std::string& url) const;
  // Off the event-loop thread these wait for the desktop's answer (bounded by the backend's call
  // timeout) while the loop goes on; on it they only start the call and log a failure.
  Result<Unit> notify(Notification notification) const;
  // Takes back every notification notify() showed that is still up.
  Result<Unit> close_notifications() const;

  const std::shared_ptr<detail::Runtime>& runtime() const { return rt_; }

 private:
  [[noreturn]] static void fatal_missing_state(const char* type);
  std::shared_ptr<detail::Runtime> rt_;
};

}  // namespace korvel
