// What the backend reports (window events, menu clicks, exit requests), handed to the
// program's run-event handler.
#include "core/runtime.hpp"

namespace korvel::detail {

void Runtime::dispatch_run_event(RunEvent& event) {
  if (run_event_handler) run_event_handler(handle(), event);
}

bool Runtime::on_close_requested(std::string_view window_label) {
  std::vector<std::shared_ptr<std::function<void(WindowEvent&)>>> handlers;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(window_label);
    if (it != windows.end()) handlers = it->second.handlers;
  }
  WindowEvent event(WindowEventKind::CloseRequested);
  for (const auto& h : handlers) (*h)(event);
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::WindowEvent;
  run_event.label = std::string(window_label);
  run_event.window_event = WindowEventKind::CloseRequested;
  dispatch_run_event(run_event);
  return !event.close_prevented();
}

void Runtime::on_window_event(std::string_view window_label, WindowEventKind kind) {
  std::vector<std::shared_ptr<std::function<void(WindowEvent&)>>> handlers;
  bool last_gone = false;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(window_label);
    if (it != windows.end()) handlers = it->second.handlers;
    if (kind == WindowEventKind::Destroyed && it != windows.end()) {
      windows.erase(it);
      std::erase_if(page_listeners, [&](const PageListener& l) { return l.window_label == window_label; });
      last_gone = windows.empty();
    }
  }
  if (kind == WindowEventKind::Destroyed) forget_kept(window_label);
  WindowEvent event(kind);
  for (const auto& h : handlers) (*h)(event);
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::WindowEvent;
  run_event.label = std::string(window_label);
  run_event.window_event = kind;
  dispatch_run_event(run_event);
  // With its last window gone the framework itself asks to end, without an exit code.
  if (last_gone && on_exit_requested(std::nullopt)) backend->quit(0);
}

void Runtime::on_menu_event(std::string_view tray_id, std::string_view item_id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex);
    auto it = trays.find(tray_id);
    if (it != trays.end()) handler = it->second.handler;
  }
  if (handler) handler(handle(), std::string(item_id));
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::MenuEvent;
  run_event.label = std::string(tray_id);
  run_event.menu_id = std::string(item_id);
  dispatch_run_event(run_event);
}

bool Runtime::on_exit_requested(std::optional<int> code) {
  ExitRequest request(code);
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::ExitRequested;
  run_event.exit_request = &request;
  dispatch_run_event(run_event);
  if (request.prevented()) return false;
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  dispatch_run_event(exit_event);
  return true;
}

}  // namespace korvel::detail
