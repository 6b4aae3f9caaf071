#include "core/events.hpp"
#include "core/opener.hpp"
#include "core/runtime.hpp"

#include <korvel/errors.hpp>

#include "base/logging/log.hpp"
#include "base/runtime/fatal.hpp"

#include <fmt/format.h>

#include <future>
#include <optional>

namespace korvel {

// ---- texts

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string command_not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }
std::string state_not_managed(std::string_view command, std::string_view argument) {
  return fmt::format("command {} needs the state of argument `{}`, which is not managed", command, argument);
}
std::string invalid_argument(std::string_view command, std::string_view argument, std::string_view detail) {
  return fmt::format("invalid argument `{}` of command {}: {}", argument, command, detail);
}

// ---- replies and invocations

bool InvokeResolver::resolve(Json value) const { return state_ && state_->send(true, std::move(value)); }
bool InvokeResolver::resolve_raw_json(std::string text) const {
  if (!state_) return false;
  // A large array is checked element by element, so that it can be kept for the next call.
  std::optional<std::vector<JsonSpan>> elements;
  const auto first = text.find_first_not_of(" \t\r\n");
  const bool array = text.size() >= detail::kKeptAnswerBytes && first != std::string::npos && text[first] == '[';
  if (array) elements = json_array_elements(text);
  if (array ? !elements : !is_json_text(text)) {
    base::log::error("korvel::runtime", "command {} answered with text that is not one JSON value", state_->command);
    return state_->send(false, Json("Command " + state_->command + " answered with invalid JSON"));
  }
  return state_->send_text(true, std::move(text), std::move(elements));
}
std::optional<Json> InvokeResolver::held_mark() const {
  if (!state_) return std::nullopt;
  auto rt = state_->runtime.lock();
  return rt ? rt->held_mark(*state_) : std::nullopt;
}
bool InvokeResolver::resolve_list(ListAnswer answer) const {
  if (!state_) return false;
  // The reply is evaluated as script in the page: what the command wrote must be JSON.
  bool valid = false;
  if (answer.changes) {
    valid = state_->base.has_value() && answer.runs.size() % 3 == 0 && is_json_text("[" + answer.fresh + "]");
  } else {
    const auto first = answer.whole.find_first_not_of(" \t\r\n");
    valid = first != std::string::npos && answer.whole[first] == '[' && is_json_text(answer.whole);
  }
  if (!valid) {
    base::log::error("korvel::runtime", "command {} answered with text that is not one JSON value", state_->command);
    return state_->send(false, Json("Command " + state_->command + " answered with invalid JSON"));
  }
  return state_->send_list(std::move(answer));
}
bool InvokeResolver::reject(std::string text) const { return state_ && state_->send(false, Json(std::move(text))); }
bool InvokeResolver::respond(Result<Json> result) const {
  if (result) return resolve(std::move(result).value());
  return reject(std::move(result).error());
}
bool InvokeResolver::answered() const { return !state_ || state_->answered.load(); }

Invocation::Invocation(std::string name, Json args, std::string window_label, AppHandle app, InvokeResolver resolver)
    : name_(std::move(name)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      app_(std::move(app)),
      resolver_(std::move(resolver)) {}

namespace {
const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

Result<std::string> Invocation::string_arg(std::string_view key) const {
  const Json* v = find_arg(args_, key);
  if (!v) return err(invalid_argument(name_, key, "missing"));
  if (!v->is_string()) return err(invalid_argument(name_, key, "expected a text"));
  return v->get<std::string>();
}

Result<Json> Invocation::json_arg(std::string_view key) const {
  const Json* v = find_arg(args_, key);
  if (!v || v->is_null()) return err(invalid_argument(name_, key, "missing"));
  return *v;
}

Result<unsigned long long> Invocation::unsigned_arg(std::string_view key) const {
  const Json* v = find_arg(args_, key);
  if (!v) return err(invalid_argument(name_, key, "missing"));
  if (!v->is_number_unsigned()) return err(invalid_argument(name_, key, "expected a whole number"));
  return v->get<unsigned long long>();
}

Result<std::optional<std::string>> Invocation::optional_string_arg(std::string_view key) const {
  const Json* v = find_arg(args_, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return err(invalid_argument(name_, key, "expected a text"));
  return std::optional<std::string>(v->get<std::string>());
}

// ---- handle

void AppHandle::fatal_missing_state(const char* type) { base::fatal(fmt::format("state not managed: {}", type)); }

Result<Unit> AppHandle::emit(std::string_view event, Json payload) const {
  if (!detail::valid_event_name(event)) return err(fmt::format("invalid event name: {}", event));
  auto rt = rt_;
  rt->run_on_main(
      [rt, name = std::string(event), payload = std::move(payload)]() mutable { rt->emit(name, std::move(payload)); });
  return Unit{};
}

ListenerId AppHandle::listen(std::string event, std::function<void(const Json&)> handler) const {
  std::lock_guard lock(rt_->mutex);
  ListenerId id = rt_->next_listener_id++;
  rt_->program_listeners.push_back(
      {id, std::move(event), std::make_shared<std::function<void(const Json&)>>(std::move(handler))});
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(rt_->mutex);
  std::erase_if(rt_->program_listeners, [id](const auto& l) { return l.id == id; });
}

void AppHandle::run_on_main(std::function<void()> fn) const { rt_->run_on_main(std::move(fn)); }
bool AppHandle::on_main_thread() const { return rt_->backend->on_main_thread(); }

void AppHandle::request_exit(int code) const {
  auto rt = rt_;
  rt->run_on_main([rt, code] {
    if (rt->on_exit_requested(code)) rt->backend->quit(code);
  });
}

void AppHandle::request_restart() const { request_exit(kRestartExitCode); }

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  std::lock_guard lock(rt_->mutex);
  if (rt_->windows.find(label) == rt_->windows.end()) return std::nullopt;
  return WebviewWindow(rt_, std::string(label));
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  std::lock_guard lock(rt_->mutex);
  if (rt_->trays.find(id) == rt_->trays.end()) return std::nullopt;
  return TrayIcon(rt_, std::string(id));
}

const AppContext& AppHandle::context() const { return rt_->context; }
AppPaths AppHandle::path() const { return AppPaths{rt_->context.config.identifier}; }
std::string AppHandle::app_origin() const { return rt_->origin; }

Plugin* AppHandle::plugin(std::string_view name) const {
  for (const auto& p : rt_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

Result<Unit> AppHandle::open_path(const std::string& path) const {
  auto rt = rt_;
  return rt->main_wait<Result<Unit>>([rt, path] { return rt->backend->open_path(path); });
}

Result<Unit> AppHandle::open_url(const std::string& url) const {
  if (auto allowed = detail::check_opener_url(url); !allowed) return allowed;
  auto rt = rt_;
  return rt->main_wait<Result<Unit>>([rt, url] { return rt->backend->open_url(url); });
}

namespace {
// Starts a notification call on the loop and waits for the desktop's answer, off the loop only:
// on the loop an answer that comes at once is given back, a later one is logged when it is a
// failure.
Result<Unit> notification_call(const std::shared_ptr<detail::Runtime>& rt, const char* what,
                               std::function<void(NotificationDone)> start) {
  if (rt->backend->on_main_thread()) {
    struct Answer {
      bool returned = false;
      std::optional<Result<Unit>> now;
    };
    auto answer = std::make_shared<Answer>();
    start([answer, what](Result<Unit> r) {
      if (!answer->returned)
        answer->now = std::move(r);
      else if (!r)
        base::log::warn("korvel", "{}: {}", what, r.error());
    });
    answer->returned = true;
    if (answer->now) return std::move(*answer->now);
    return Unit{};
  }
  auto promise = std::make_shared<std::promise<Result<Unit>>>();
  auto future = promise->get_future();
  rt->backend->post(
      [promise, start = std::move(start)] { start([promise](Result<Unit> r) { promise->set_value(std::move(r)); }); });
  return future.get();
}
}  // namespace

Result<Unit> AppHandle::notify(Notification notification) const {
  auto rt = rt_;
  return notification_call(rt, "notification failed", [rt, n = std::move(notification)](NotificationDone done) {
    rt->backend->show_notification(n, std::move(done));
  });
}

Result<Unit> AppHandle::close_notifications() const {
  auto rt = rt_;
  return notification_call(rt, "closing the notifications failed",
                           [rt](NotificationDone done) { rt->backend->close_notifications(std::move(done)); });
}

// ---- windows

Result<Unit> WebviewWindow::show() const {
  auto rt = rt_;
  return rt->main_call([rt, l = label_] { return rt->backend->show_window(l); });
}
Result<Unit> WebviewWindow::hide() const {
  auto rt = rt_;
  return rt->main_call([rt, l = label_] { return rt->backend->hide_window(l); });
}
Result<Unit> WebviewWindow::set_focus() const {
  auto rt = rt_;
  return rt->main_call([rt, l = label_] { return rt->backend->focus_window(l); });
}
void WebviewWindow::on_window_event(std::function<void(WindowEvent&)> handler) const {
  std::lock_guard lock(rt_->mutex);
  auto it = rt_->windows.find(label_);
  if (it != rt_->windows.end())
    it->second.handlers.push_back(std::make_shared<std::function<void(WindowEvent&)>>(std::move(handler)));
}

WebviewWindowBuilder::WebviewWindowBuilder(const AppHandle& app, std::string label, std::string app_path)
    : rt_(app.runtime()) {
  spec_.label = std::move(label);
  spec_.app_path = std::move(app_path);
}
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string text) {
  spec_.title = std::move(text);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
  spec_.width = width;
  spec_.height = height;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::background_color(Rgba colour) {
  spec_.background = colour;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::visible(bool shown) {
  spec_.visible = shown;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::icon(Image picture) {
  spec_.icon = std::move(picture);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_late_failure(std::function<void(const std::string& error)> handler) {
  spec_.on_late_failure = std::move(handler);
  return *this;
}

Result<WebviewWindow> WebviewWindowBuilder::build() {
  auto rt = rt_;
  return rt->main_wait<Result<WebviewWindow>>([rt, spec = spec_]() -> Result<WebviewWindow> {
    {
      std::lock_guard lock(rt->mutex);
      if (rt->windows.find(spec.label) != rt->windows.end())
        return err(fmt::format("a window labelled {} exists already", spec.label));
    }
    auto created = rt->backend->create_window(spec, rt->context.default_window_icon);
    if (!created) return err(created.error());
    std::lock_guard lock(rt->mutex);
    rt->windows.emplace(spec.label, detail::Runtime::WindowRecord{});
    return WebviewWindow(rt, spec.label);
  });
}

// ---- tray

Result<Unit> TrayIcon::set_menu(std::optional<Menu> menu) const {
  auto rt = rt_;
  return rt->main_call([rt, id = id_, m = std::move(menu)] { return rt->backend->set_tray_menu(id, m); });
}
Result<Unit> TrayIcon::set_icon(std::optional<Image> icon) const {
  auto rt = rt_;
  return rt->main_call([rt, id = id_, i = std::move(icon)] { return rt->backend->set_tray_icon(id, i); });
}
Result<Unit> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  auto rt = rt_;
  return rt->main_call([rt, id = id_, t = std::move(tooltip)] { return rt->backend->set_tray_tooltip(id, t); });
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  auto rt = app.runtime();
  auto spec_with_app = spec_;
  spec_with_app.app_id = rt->context.config.identifier;
  return rt->main_wait<Result<TrayIcon>>(
      [rt, spec = std::move(spec_with_app), handler = handler_]() -> Result<TrayIcon> {
        {
          std::lock_guard lock(rt->mutex);
          if (rt->trays.find(spec.id) != rt->trays.end())
            return err(fmt::format("a tray icon with id {} exists already", spec.id));
        }
        auto created = rt->backend->create_tray(spec);
        if (!created) return err(created.error());
        std::lock_guard lock(rt->mutex);
        rt->trays.emplace(spec.id, detail::Runtime::TrayRecord{handler});
        return TrayIcon(rt, spec.id);
      });
}

}  // namespace korvel
