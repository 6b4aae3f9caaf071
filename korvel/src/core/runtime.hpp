#pragma once
// The application's inner state, shared by every handle. Not part of the public API.
#include "core/reply.hpp"

#include <korvel/app.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace korvel::detail {

inline constexpr const char* kRuntimeLogTarget = "korvel::runtime";

class Runtime : public BackendHost, public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(AppContext context, std::shared_ptr<Backend> backend);

  // BackendHost
  void on_page_message(std::string_view window_label, std::string_view page_url, bool main_frame,
                       std::string_view text) override;
  void on_page_loaded(std::string_view window_label) override;
  bool on_close_requested(std::string_view window_label) override;
  void on_window_event(std::string_view window_label, WindowEventKind kind) override;
  void on_menu_event(std::string_view tray_id, std::string_view item_id) override;
  bool on_exit_requested(std::optional<int> code) override;
  AssetResponse on_asset_request(std::string_view url) override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void run_on_main(std::function<void()> fn);
  // Runs on the event-loop thread and returns its result; from another thread the call is
  // posted and reported as done, since callers drop these failures.
  Result<Unit> main_call(std::function<Result<Unit>()> fn);
  // Runs on the event-loop thread and waits for the result.
  template <typename T>
  T main_wait(std::function<T()> fn);

  void emit(const std::string& event, Json payload);
  void dispatch_run_event(RunEvent& event);
  bool is_local_page(std::string_view url) const;
  void release();
  // The reply message of a kept answer; the answer replaces the window's kept one.
  std::string keep_answer(const ReplyState& reply, std::string text, std::vector<JsonSpan> elements);
  // The mark of the list the call's page holds, when it is the one kept.
  std::optional<Json> held_mark(const ReplyState& reply);
  // The reply message of a list its command wrote; the list replaces the window's kept answer.
  std::string keep_list(const ReplyState& reply, ListAnswer answer);
  // Drops what a window's page held (its page changed or the window closed), or one command's.
  void forget_kept(std::string_view window_label, std::optional<std::string_view> command = std::nullopt);
  // The context's permission table, made from its source on first use.
  const PermissionTable& permission_table();

  // Filled by the builder.
  AppContext context;
  std::shared_ptr<Backend> backend;
  std::vector<std::shared_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  RunEventHandler run_event_handler;
  std::string origin;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::once_flag permissions_once;

  struct WindowRecord {
    std::vector<std::shared_ptr<std::function<void(WindowEvent&)>>> handlers;
  };
  struct TrayRecord {
    MenuHandler handler;
  };
  struct PageListener {
    std::string window_label;
    std::string event;
    std::uint64_t event_id;
    Json handler;
  };
  struct ProgramListener {
    ListenerId id;
    std::string event;
    std::shared_ptr<std::function<void(const Json&)>> fn;
  };
  std::mutex mutex;  // guards the registries below
  std::map<std::string, WindowRecord, std::less<>> windows;
  std::map<std::string, TrayRecord, std::less<>> trays;
  std::vector<PageListener> page_listeners;
  std::vector<ProgramListener> program_listeners;
  std::uint64_t next_event_id = 1;
  ListenerId next_listener_id = 1;
  bool started = false;

  std::mutex kept_mutex;  // guards the two below
  std::vector<KeptAnswer> kept_answers;
  // Keys never repeat in the process, so a page can name no answer it was not sent.
  std::uint64_t next_kept_key = 1;

 private:
  void answer(std::string_view label, std::uint64_t id, bool ok, Json value);
  void route(Invocation& call, std::string_view page_url, bool trusted);
  bool core_app_command(std::string_view command, Invocation& call);
  bool core_event_command(std::string_view command, Invocation& call);
};

template <typename T>
T Runtime::main_wait(std::function<T()> fn) {
  if (backend->on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  backend->post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

}  // namespace korvel::detail
