#include "core/runtime.hpp"

#include <korvel/errors.hpp>
#include <korvel/plugins.hpp>

#include "base/logging/log.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <exception>

namespace korvel {

namespace {
constexpr const char* kTarget = "korvel::runtime";
constexpr const char* kKorvelVersion = "0.1.0";
}  // namespace

namespace detail {

std::shared_ptr<void> find_state(const Runtime& rt, std::type_index type) {
  auto& r = const_cast<Runtime&>(rt);
  std::lock_guard lock(r.state_mutex);
  auto it = r.states.find(type);
  return it == r.states.end() ? nullptr : it->second;
}

bool add_state(Runtime& rt, std::type_index type, std::shared_ptr<void> value) {
  if (!value) return false;
  std::lock_guard lock(rt.state_mutex);
  return rt.states.emplace(type, std::move(value)).second;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

ReplyState::~ReplyState() {
  // A call nobody answered would leave the page waiting for ever.
  if (!answered.load()) send(false, Json("Command " + command + " ended without an answer"));
}

bool ReplyState::send(bool ok, Json value) {
  if (answered.exchange(true)) return false;
  auto rt = runtime.lock();
  if (!rt) return true;
  if (ok) rt->forget_kept(window_label, command);
  Json message = {{"kind", "reply"}, {"id", request_id}, {"ok", ok}};
  message[ok ? "value" : "error"] = std::move(value);
  rt->run_on_main([rt, label = window_label, text = to_json_text(message)]() mutable {
    rt->backend->send_to_page(label, std::move(text));
  });
  return true;
}

bool ReplyState::send_text(bool ok, std::string value_text, std::optional<std::vector<JsonSpan>> elements) {
  if (answered.exchange(true)) return false;
  auto rt = runtime.lock();
  if (!rt) return true;
  std::string text;
  if (ok && elements) {
    text = rt->keep_answer(*this, std::move(value_text), std::move(*elements));
  } else {
    // A small answer replaces a kept one: the page then drops what it held.
    if (ok) rt->forget_kept(window_label, command);
    text = reply_message_text(request_id, ok, value_text);
  }
  rt->run_on_main([rt, label = window_label, text = std::move(text)]() mutable {
    rt->backend->send_to_page(label, std::move(text));
  });
  return true;
}

std::string reply_message_text(std::uint64_t request_id, bool ok, std::string_view value_text) {
  constexpr std::string_view kHead = R"({"kind":"reply","id":)";
  constexpr std::string_view kValue = R"(,"ok":true,"value":)";
  constexpr std::string_view kError = R"(,"ok":false,"error":)";
  const std::string id = std::to_string(request_id);
  std::string out;
  out.reserve(kHead.size() + id.size() + kError.size() + value_text.size() + 1);
  out += kHead;
  out += id;
  out += ok ? kValue : kError;
  out += value_text;
  out += '}';
  return out;
}

namespace {

bool same_text(std::string_view a, JsonSpan x, std::string_view b, JsonSpan y) {
  return x.length == y.length && a.compare(x.offset, x.length, b.substr(y.offset, y.length)) == 0;
}

}  // namespace

std::string kept_reply_message_text(std::uint64_t request_id, std::uint64_t key, const KeptAnswer* base,
                                    std::string_view text, const std::vector<JsonSpan>& elements) {
  const std::string head = R"({"kind":"reply","id":)" + std::to_string(request_id) + R"(,"ok":true,"key":)" +
                           std::to_string(key);
  auto whole = [&] {
    std::string out;
    out.reserve(head.size() + text.size() + 10);
    out += head;
    out += R"(,"value":)";
    out += text;
    out += '}';
    return out;
  };
  if (!base) return whole();

  // Runs of (first element of the base, how many of its elements, how many new ones after them).
  // Lists mostly keep their order, losing elements at the front and changing or gaining them at
  // the end: each element is first looked for just after the previous match, and an index of
  // every base element is built only when the list seems to have moved further than that (its
  // first element, or many in a row, not found nearby).
  struct Run {
    std::size_t start = 0, taken = 0, fresh = 0;
  };
  constexpr std::size_t kNearby = 8;
  constexpr std::size_t kMissesBeforeIndex = 16;
  std::vector<Run> runs;
  std::vector<JsonSpan> fresh;
  std::unordered_map<std::string_view, std::size_t> index;
  const std::string_view old_text = base->text;
  const auto& old = base->elements;
  std::size_t expected = 0;
  std::size_t taken = 0;
  std::size_t misses = 0;
  for (const JsonSpan element : elements) {
    std::optional<std::size_t> found;
    for (std::size_t i = expected; i < std::min(old.size(), expected + kNearby) && !found; ++i)
      if (same_text(old_text, old[i], text, element)) found = i;
    if (!found && (index.size() > 0 || runs.empty() || misses + 1 >= kMissesBeforeIndex)) {
      if (index.empty()) {
        index.reserve(old.size());
        for (std::size_t i = 0; i < old.size(); ++i) index.emplace(old_text.substr(old[i].offset, old[i].length), i);
      }
      auto it = index.find(text.substr(element.offset, element.length));
      if (it != index.end()) found = it->second;
    }
    if (found) {
      if (runs.empty() || runs.back().fresh > 0 || runs.back().start + runs.back().taken != *found)
        runs.push_back({*found, 0, 0});
      ++runs.back().taken;
      ++taken;
      expected = *found + 1;
      misses = 0;
    } else {
      if (runs.empty()) runs.push_back({});
      ++runs.back().fresh;
      fresh.push_back(element);
      ++misses;
    }
  }
  if (taken == 0) return whole();

  std::string out = head;
  out += R"(,"base":)" + std::to_string(base->key) + R"(,"runs":[)";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(runs[i].start) + ',' + std::to_string(runs[i].taken) + ',' + std::to_string(runs[i].fresh);
  }
  out += R"(],"fresh":[)";
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (i > 0) out += ',';
    out += text.substr(fresh[i].offset, fresh[i].length);
  }
  out += "]}";
  return out;
}

Runtime::Runtime(AppContext ctx, std::shared_ptr<Backend> be) : context(std::move(ctx)), backend(std::move(be)) {
  origin = backend->app_origin();
}

std::string Runtime::keep_answer(const ReplyState& reply, std::string text, std::vector<JsonSpan> elements) {
  std::lock_guard lock(kept_mutex);
  auto it = std::find_if(kept_answers.begin(), kept_answers.end(), [&](const KeptAnswer& k) {
    return k.window_label == reply.window_label && k.command == reply.command;
  });
  const std::uint64_t key = next_kept_key++;
  // Only the answer the page says it holds can be a base; after overlapping calls it may not be.
  const KeptAnswer* base = it != kept_answers.end() && reply.base == it->key ? &*it : nullptr;
  std::string message = kept_reply_message_text(reply.request_id, key, base, text, elements);
  KeptAnswer kept{reply.window_label, reply.command, key, std::move(text), std::move(elements)};
  if (it != kept_answers.end())
    *it = std::move(kept);
  else
    kept_answers.push_back(std::move(kept));
  return message;
}

void Runtime::forget_kept(std::string_view window_label, std::optional<std::string_view> command) {
  std::lock_guard lock(kept_mutex);
  std::erase_if(kept_answers, [&](const KeptAnswer& k) {
    return k.window_label == window_label && (!command || k.command == *command);
  });
}

void Runtime::run_on_main(std::function<void()> fn) {
  if (backend->on_main_thread()) {
    fn();
  } else {
    backend->post(std::move(fn));
  }
}

Result<Unit> Runtime::main_call(std::function<Result<Unit>()> fn) {
  if (backend->on_main_thread()) return fn();
  backend->post([fn = std::move(fn)] { (void)fn(); });
  return Unit{};
}

bool Runtime::is_local_page(std::string_view url) const {
  if (url.size() < origin.size() || url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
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
      base::log::error(kTarget, "listener of {} failed: {}", event, e.what());
    }
  }
  for (const auto& l : pages) {
    Json message = {{"kind", "event"}, {"handler", l.handler}, {"event", event}, {"id", l.event_id}, {"payload", payload}};
    backend->send_to_page(l.window_label, to_json_text(message));
  }
}

void Runtime::dispatch_run_event(RunEvent& event) {
  if (run_event_handler) run_event_handler(handle(), event);
}

void Runtime::answer(std::string_view label, std::uint64_t id, bool ok, Json value) {
  Json message = {{"kind", "reply"}, {"id", id}, {"ok", ok}};
  message[ok ? "value" : "error"] = std::move(value);
  backend->send_to_page(label, to_json_text(message));
}

void Runtime::on_page_message(std::string_view window_label, std::string_view page_url, bool main_frame,
                              std::string_view text) {
  Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned()) {
    base::log::debug(kTarget, "dropped a bridge message without a request id");
    return;
  }
  auto id = message["id"].get<std::uint64_t>();
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    answer(window_label, id, false, Json("invalid bridge message: no command name"));
    return;
  }
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    answer(window_label, id, false, Json("invalid bridge message: arguments are not an object"));
    return;
  }
  auto state = std::make_shared<ReplyState>();
  state->runtime = weak_from_this();
  state->window_label = std::string(window_label);
  state->request_id = id;
  state->command = message["cmd"].get<std::string>();
  if (auto base = message.find("base"); base != message.end() && base->is_number_unsigned())
    state->base = base->get<std::uint64_t>();
  Invocation call(state->command, std::move(args), std::string(window_label), handle(), InvokeResolver(state));
  bool trusted = main_frame && is_local_page(page_url);
  route(call, page_url, trusted);
}

const PermissionTable& Runtime::permission_table() {
  std::call_once(permissions_once, [this] {
    if (context.permissions_source) context.permissions = context.permissions_source();
  });
  return context.permissions.table;
}

void Runtime::route(Invocation& call, std::string_view page_url, bool trusted) {
  const auto& reply = call.resolver();
  // Only the application's own pages, in their main frame, reach any command at all.
  if (!trusted) {
    reply.reject(command_not_allowed(call.name()));
    return;
  }
  try {
    if (auto builtin = split_builtin(call.name())) {
      CallerPage caller{call.window_label(), call.window_label(), true, page_url};
      auto grants = authorize(permission_table(), call.name(), caller);
      if (!grants) {
        reply.reject(grants.error());
        return;
      }
      bool taken = false;
      if (builtin->service == "app") {
        taken = core_app_command(builtin->command, call);
      } else if (builtin->service == "event") {
        taken = core_event_command(builtin->command, call);
      } else {
        for (const auto& p : plugins)
          if (p->name() == builtin->service) {
            taken = p->invoke(builtin->command, call);
            break;
          }
      }
      if (!taken) reply.reject(command_not_found(builtin->command));
      return;
    }
    if (!command_handler || !command_handler(call)) reply.reject(command_not_found(call.name()));
  } catch (const std::exception& e) {
    base::log::error(kTarget, "command {} failed: {}", call.name(), e.what());
    reply.reject(e.what());
  }
}

bool Runtime::core_app_command(std::string_view command, Invocation& call) {
  const auto& reply = call.resolver();
  if (command == "version") return reply.resolve(context.package.version.text()), true;
  if (command == "name") return reply.resolve(context.package.name), true;
  if (command == "identifier") return reply.resolve(context.config.identifier), true;
  if (command == "korvel_version") return reply.resolve(kKorvelVersion), true;
  return false;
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

void Runtime::release() {
  decltype(windows) w;
  decltype(trays) t;
  decltype(page_listeners) pl;
  decltype(program_listeners) prl;
  decltype(states) st;
  {
    std::lock_guard lock(mutex);
    w.swap(windows);
    t.swap(trays);
    pl.swap(page_listeners);
    prl.swap(program_listeners);
  }
  {
    std::lock_guard lock(state_mutex);
    st.swap(states);
  }
  auto p = std::move(plugins);
  auto c = std::move(command_handler);
  auto s = std::move(setup_hook);
  auto r = std::move(run_event_handler);
  backend->attach(nullptr);
}

AssetResponse Runtime::on_asset_request(std::string_view url) { return serve_asset(context.assets, url, origin); }

}  // namespace detail

// ---- App and Builder

void App::start(RunEventHandler on_run_event) {
  rt_->run_event_handler = std::move(on_run_event);
  if (rt_->started) return;
  rt_->started = true;
  if (rt_->setup_hook) {
    Result<Unit> result = Unit{};
    try {
      result = rt_->setup_hook(handle());
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    if (!result) fatal("error while running the setup hook: " + result.error());
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  rt_->dispatch_run_event(ready);
}

App::~App() {
  if (rt_) rt_->release();
}

int App::run(RunEventHandler on_run_event) {
  rt_->backend->post([this, handler = std::move(on_run_event)]() mutable { start(std::move(handler)); });
  return rt_->backend->run_loop();
}

Builder& Builder::plugin(std::shared_ptr<Plugin> service) {
  plugins_.push_back(std::move(service));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::backend(std::shared_ptr<Backend> b) {
  backend_ = std::move(b);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.emplace_back(p->name());
  return out;
}
std::vector<std::type_index> Builder::state_types() const {
  std::vector<std::type_index> out;
  for (const auto& s : states_) out.push_back(s.first);
  return out;
}

Result<App> Builder::build(AppContext context) {
  if (!backend_) return err("no desktop backend was given");
  auto rt = std::make_shared<detail::Runtime>(std::move(context), backend_);
  rt->plugins = plugins_;
  rt->command_handler = handler_;
  rt->setup_hook = setup_;
  for (const auto& [type, value] : states_) {
    if (!detail::add_state(*rt, type, value))
      base::log::warn(kTarget, "a state of type {} was registered twice; the first one is kept", type.name());
  }
  backend_->attach(rt.get());
  AppHandle handle(rt);
  for (const auto& p : rt->plugins) {
    auto r = p->initialize(handle);
    if (!r) return err("service " + std::string(p->name()) + ": " + r.error());
  }
  return App(rt);
}

}  // namespace korvel
