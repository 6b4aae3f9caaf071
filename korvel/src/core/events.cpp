// Events: emitted to the program's listeners and to every page that listens, and the page's
// own listen and unlisten.
#include "core/events.hpp"

#include "base/logging/log.hpp"
#include "core/runtime.hpp"

#include <korvel/errors.hpp>

#include <algorithm>
#include <exception>

namespace korvel::detail {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void Runtime::emit(const std::string& event, Json payload) {
  std::vector<PageListener> pages;
  std::vector<std::shared_ptr<std::function<void(const Json&)>>> programs;
  {
    std::lock_guard lock(mutex);
    for (const auto& l : page_listeners)
      if (l.event == event) pages.push_back(l);
    for (const auto& l : program_listeners)
      if (l.event == event) programs.push_back(l.fn);
  }
  for (const auto& fn : programs) {
    try {
      (*fn)(payload);
    } catch (const std::exception& e) {
      base::log::error(kRuntimeLogTarget, "listener of {} failed: {}", event, e.what());
    }
  }
  for (const auto& l : pages) {
    Json message = {
        {"kind", "event"}, {"handler", l.handler}, {"event", event}, {"id", l.event_id}, {"payload", payload}};
    backend->send_to_page(l.window_label, to_json_text(message));
  }
}

bool Runtime::core_event_command(std::string_view command, Invocation& call) {
  const auto& reply = call.resolver();
  if (command == "listen") {
    auto event = call.string_arg("event");
    if (!event) return reply.reject(event.error()), true;
    if (!valid_event_name(*event))
      return reply.reject(invalid_argument(call.name(), "event", "not a valid event name")), true;
    auto handler = call.unsigned_arg("handler");
    if (!handler) return reply.reject(handler.error()), true;
    std::uint64_t event_id;
    {
      std::lock_guard lock(mutex);
      event_id = next_event_id++;
      page_listeners.push_back({call.window_label(), *event, event_id, Json(*handler)});
    }
    reply.resolve(event_id);
    return true;
  }
  if (command == "unlisten") {
    auto event = call.string_arg("event");
    if (!event) return reply.reject(event.error()), true;
    auto event_id = call.unsigned_arg("eventId");
    if (!event_id) return reply.reject(event_id.error()), true;
    {
      std::lock_guard lock(mutex);
      std::erase_if(page_listeners, [&](const PageListener& l) {
        return l.window_label == call.window_label() && l.event == *event && l.event_id == *event_id;
      });
    }
    reply.resolve(nullptr);
    return true;
  }
  return false;
}

void Runtime::on_page_loaded(std::string_view window_label) {
  forget_kept(window_label);
  std::lock_guard lock(mutex);
  std::erase_if(page_listeners, [&](const PageListener& l) { return l.window_label == window_label; });
}

}  // namespace korvel::detail
