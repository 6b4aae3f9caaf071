#include <korvel/headless.hpp>

namespace korvel {

// ---- fake page

std::string FakePage::url() const { return backend_->app_origin() + "/index.html"; }

std::uint64_t FakePage::invoke(std::string cmd, Json args) {
  return invoke_from(url(), true, std::move(cmd), std::move(args));
}

std::uint64_t FakePage::invoke_from(std::string page_url, bool main_frame, std::string cmd, Json args) {
  std::uint64_t id = next_id_++;
  Json message = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  Pending pending{cmd, std::nullopt};
  if (auto it = kept_.find(cmd); it != kept_.end()) {
    message["base"] = it->second.key;
    pending.base = it->second;
  }
  pending_[id] = std::move(pending);
  backend_->post([b = backend_, label = label_, page_url, main_frame, text = to_json_text(message)] {
    if (b->host()) b->host()->on_page_message(label, page_url, main_frame, text);
  });
  return id;
}

std::optional<PageReply> FakePage::reply(std::uint64_t request_id) const {
  auto it = replies_.find(request_id);
  if (it == replies_.end()) return std::nullopt;
  return it->second;
}

std::optional<PageReply> FakePage::call(std::string cmd, Json args) {
  auto id = invoke(std::move(cmd), std::move(args));
  backend_->pump();
  return reply(id);
}

std::uint64_t FakePage::listen(const std::string& event) {
  std::uint64_t handler = next_handler_++;
  live_handlers_.insert(handler);
  auto r = call("plugin:event|listen", Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
  if (!r || !r->ok || !r->value.is_number_unsigned()) {
    live_handlers_.erase(handler);
    return 0;
  }
  auto event_id = r->value.get<std::uint64_t>();
  listeners_[{event, event_id}] = handler;
  return event_id;
}

void FakePage::unlisten(const std::string& event, std::uint64_t event_id) {
  if (auto it = listeners_.find({event, event_id}); it != listeners_.end()) {
    live_handlers_.erase(it->second);
    listeners_.erase(it);
  }
  call("plugin:event|unlisten", Json{{"event", event}, {"eventId", event_id}});
}

std::vector<PageEvent> FakePage::events() const { return events_; }

std::vector<PageEvent> FakePage::events(const std::string& name) const {
  std::vector<PageEvent> out;
  for (const auto& e : events_)
    if (e.event == name) out.push_back(e);
  return out;
}

void FakePage::receive(const std::string& text) {
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return;
  if (m.value("kind", "") == "reply") {
    bool ok = m.value("ok", false);
    const auto id = m["id"].get<std::uint64_t>();
    Pending pending = pending_[id];
    pending_.erase(id);
    Json value = ok ? m["value"] : m["error"];
    if (ok && m.contains("runs")) {
      // As bridge.js builds it: elements of the base taken again, then the new ones.
      if (!pending.base || pending.base->key != m["base"]) {
        replies_[id] = PageReply{false, Json("korvel bridge: the answer refers to one the page does not hold")};
        return;
      }
      value = Json::array();
      const Json& runs = m["runs"];
      std::size_t next = 0;
      for (std::size_t r = 0; r + 2 < runs.size(); r += 3) {
        const auto first = runs[r].get<std::size_t>();
        for (std::size_t i = 0; i < runs[r + 1].get<std::size_t>(); ++i)
          value.push_back(pending.base->value.at(first + i));
        for (std::size_t f = 0; f < runs[r + 2].get<std::size_t>(); ++f) value.push_back(m["fresh"].at(next++));
      }
    }
    if (ok) {
      if (m.contains("key") && value.is_array())
        kept_[pending.cmd] = Kept{m["key"].get<std::uint64_t>(), value};
      else
        kept_.erase(pending.cmd);
    }
    replies_[id] = PageReply{ok, std::move(value)};
  } else if (m.value("kind", "") == "event") {
    auto handler = m["handler"].get<std::uint64_t>();
    if (!live_handlers_.count(handler)) return;
    events_.push_back(PageEvent{m["event"].get<std::string>(), m["id"].get<std::uint64_t>(), handler, m["payload"]});
  }
}

// ---- backend

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}
HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::attach(BackendHost* host) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    host_ = host;
    if (!host) dropped.swap(tasks_);  // posted work holds the application; let it go
  }
}

int HeadlessBackend::run_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !tasks_.empty() || quit_code_; });
      if (tasks_.empty()) return *quit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    std::lock_guard lock(mutex_);
    if (quit_code_ && tasks_.empty()) return *quit_code_;
  }
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_code_ = code;
    calls_.push_back("quit " + std::to_string(code));
  }
  wake_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

bool HeadlessBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::size_t HeadlessBackend::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

Result<Unit> HeadlessBackend::record(const std::string& operation, const std::string& target) {
  std::lock_guard lock(mutex_);
  calls_.push_back(operation + " " + target);
  if (auto it = failures_.find(operation); it != failures_.end()) return err(it->second);
  return Unit{};
}

void HeadlessBackend::fail(const std::string& operation, std::string error) {
  std::lock_guard lock(mutex_);
  if (error.empty()) {
    failures_.erase(operation);
  } else {
    failures_[operation] = std::move(error);
  }
}

Result<Unit> HeadlessBackend::create_window(const WindowSpec& spec, const ImageView& default_icon) {
  auto r = record("create_window", spec.label);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  if (windows_.count(spec.label)) return err("window exists: " + spec.label);
  WindowState w{spec, spec.visible, spec.visible, !spec.icon && !default_icon.empty()};
  windows_[spec.label] = w;
  if (!pages_[spec.label]) pages_[spec.label] = std::make_unique<FakePage>(*this, spec.label);
  return Unit{};
}

Result<Unit> HeadlessBackend::show_window(std::string_view label) {
  auto r = record("show_window", std::string(label));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return err("no window " + std::string(label));
  it->second.visible = true;
  return Unit{};
}

Result<Unit> HeadlessBackend::hide_window(std::string_view label) {
  auto r = record("hide_window", std::string(label));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return err("no window " + std::string(label));
  it->second.visible = false;
  it->second.focused = false;
  return Unit{};
}

Result<Unit> HeadlessBackend::focus_window(std::string_view label) {
  auto r = record("focus_window", std::string(label));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return err("no window " + std::string(label));
  for (auto& [l, w] : windows_) w.focused = false;
  it->second.focused = true;
  return Unit{};
}

void HeadlessBackend::send_to_page(std::string_view label, std::string message) {
  FakePage* page = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(std::string(label));
    if (it != pages_.end()) page = it->second.get();
  }
  if (page) page->receive(message);
}

Result<Unit> HeadlessBackend::create_tray(const TraySpec& spec) {
  auto r = record("create_tray", spec.id);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  trays_[spec.id] = TrayState{spec};
  return Unit{};
}

Result<Unit> HeadlessBackend::set_tray_menu(std::string_view id, const std::optional<Menu>& menu) {
  auto r = record("set_tray_menu", std::string(id));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = trays_.find(std::string(id));
  if (it == trays_.end()) return err("no tray " + std::string(id));
  it->second.spec.menu = menu;
  return Unit{};
}

Result<Unit> HeadlessBackend::set_tray_icon(std::string_view id, const std::optional<Image>& icon) {
  auto r = record("set_tray_icon", std::string(id));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = trays_.find(std::string(id));
  if (it == trays_.end()) return err("no tray " + std::string(id));
  it->second.spec.icon = icon;
  return Unit{};
}

Result<Unit> HeadlessBackend::set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) {
  auto r = record("set_tray_tooltip", std::string(id));
  if (!r) return r;
  std::lock_guard lock(mutex_);
  auto it = trays_.find(std::string(id));
  if (it == trays_.end()) return err("no tray " + std::string(id));
  it->second.spec.tooltip = tooltip;
  return Unit{};
}

void HeadlessBackend::show_notification(const Notification& n, NotificationDone done) {
  auto r = record("show_notification", n.title);
  if (r) {
    std::lock_guard lock(mutex_);
    notifications_.push_back(n);
  }
  done(std::move(r));
}

void HeadlessBackend::close_notifications(NotificationDone done) { done(record("close_notifications", "")); }

Result<Unit> HeadlessBackend::open_path(const std::string& path) {
  auto r = record("open_path", path);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  opened_.push_back("path:" + path);
  return Unit{};
}

Result<Unit> HeadlessBackend::open_url(const std::string& url) {
  auto r = record("open_url", url);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  opened_.push_back("url:" + url);
  return Unit{};
}

Result<bool> HeadlessBackend::claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) {
  auto r = record("claim_single_instance", identifier);
  if (!r) return err(r.error());
  std::lock_guard lock(mutex_);
  second_instance_ = std::move(handler);
  return true;
}

Result<Unit> HeadlessBackend::register_url_schemes(const std::vector<std::string>& schemes,
                                                   const std::string& identifier) {
  auto r = record("register_url_schemes", identifier);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  schemes_ = schemes;
  return Unit{};
}

Result<Unit> HeadlessBackend::register_notification_sender(const NotificationSender& sender) {
  auto r = record("register_notification_sender", sender.app_id);
  if (!r) return r;
  std::lock_guard lock(mutex_);
  sender_icon_.assign(sender.icon_png.begin(), sender.icon_png.end());
  sender_ = sender;
  sender_->icon_png = {};  // the copy above is what stays
  return Unit{};
}

bool HeadlessBackend::click_close(const std::string& label) {
  if (!host_ || !window(label)) return false;
  if (!host_->on_close_requested(label)) return false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    calls_.push_back("destroy_window " + label);
  }
  host_->on_window_event(label, WindowEventKind::Destroyed);
  return true;
}

void HeadlessBackend::click_menu(const std::string& tray_id, const std::string& item_id) {
  if (host_) host_->on_menu_event(tray_id, item_id);
}

bool HeadlessBackend::request_exit(std::optional<int> code) {
  if (!host_ || !host_->on_exit_requested(code)) return false;
  quit(code.value_or(0));
  return true;
}

void HeadlessBackend::second_launch(std::vector<std::string> args, std::string cwd) {
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_instance_;
  }
  if (handler) handler(std::move(args), std::move(cwd));
}

FakePage& HeadlessBackend::page(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& p = pages_[label];
  if (!p) p = std::make_unique<FakePage>(*this, label);
  return *p;
}

std::optional<HeadlessBackend::WindowState> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::size_t HeadlessBackend::window_count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

std::optional<HeadlessBackend::TrayState> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}
std::vector<std::string> HeadlessBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::optional<int> HeadlessBackend::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}
std::vector<std::string> HeadlessBackend::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::optional<std::pair<NotificationSender, std::vector<std::uint8_t>>> HeadlessBackend::notification_sender() const {
  std::lock_guard lock(mutex_);
  if (!sender_) return std::nullopt;
  return std::make_pair(*sender_, sender_icon_);
}

}  // namespace korvel
