#pragma once
// A backend without a display: it records window, tray, notification and opener calls, and hosts
// fake pages that speak the page bridge in-process, so shell logic is tested without a desktop.
// The thread that creates it is its event-loop thread; pump() runs what was posted to it.
#include <korvel/backend.hpp>
#include <korvel/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvel {

class HeadlessBackend;

struct PageReply {
  bool ok = false;
  Json value;  // the result, or the rejection value
};

struct PageEvent {
  std::string event;
  std::uint64_t event_id = 0;
  std::uint64_t handler = 0;
  Json payload;
};

// A page in one window, driven by the test as the page's script would drive the bridge; like the
// bridge it keeps each command's last large array answer, names it in the next call and builds
// a reply of changes on it, so a reply's value is always the whole answer.
class FakePage {
 public:
  FakePage(HeadlessBackend& backend, std::string label) : backend_(&backend), label_(std::move(label)) {}
  // Posts one call; returns its request id. The reply arrives through the bridge.
  std::uint64_t invoke(std::string cmd, Json args = Json::object());
  // As invoke, from a page of another address or from a sub-frame.
  std::uint64_t invoke_from(std::string url, bool main_frame, std::string cmd, Json args = Json::object());
  std::optional<PageReply> reply(std::uint64_t request_id) const;
  // invoke, pump, and the reply (nullopt if none came).
  std::optional<PageReply> call(std::string cmd, Json args = Json::object());
  // Subscribes as the page-side listen facility does; returns the event id (0 on failure).
  std::uint64_t listen(const std::string& event);
  // Ends one subscription: the page-side registry first, then "plugin:event|unlisten".
  void unlisten(const std::string& event, std::uint64_t event_id);
  // Events delivered to live handlers, in delivery order.
  std::vector<PageEvent> events() const;
  std::vector<PageEvent> events(const std::string& name) const;
  std::string url() const;

  void receive(const std::string& message);  // called by the backend

 private:
  HeadlessBackend* backend_;
  std::string label_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_handler_ = 1;
  std::map<std::uint64_t, PageReply> replies_;
  struct Kept {
    std::uint64_t key = 0;
    Json value;
  };
  std::map<std::string, Kept> kept_;  // command -> its last large array answer
  struct Pending {
    std::string cmd;
    std::optional<Kept> base;
  };
  std::map<std::uint64_t, Pending> pending_;
  std::set<std::uint64_t> live_handlers_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> listeners_;  // (event, id) -> handler
  std::vector<PageEvent> events_;
};

class HeadlessBackend : public Backend {
 public:
  struct WindowState {
    WindowSpec spec;
    bool visible = false;
    bool focused = false;
    bool used_default_icon = false;
  };
  struct TrayState {
    TraySpec spec;
  };

  HeadlessBackend();
  ~HeadlessBackend() override;

  // Backend
  void attach(BackendHost* host) override;
  std::string app_origin() const override { return "korvel://localhost"; }
  int run_loop() override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  Result<Unit> create_window(const WindowSpec& spec, const ImageView& default_icon) override;
  Result<Unit> show_window(std::string_view label) override;
  Result<Unit> hide_window(std::string_view label) override;
  Result<Unit> focus_window(std::string_view label) override;
  void send_to_page(std::string_view label, std::string message) override;
  Result<Unit> create_tray(const TraySpec& spec) override;
  Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override;
  Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& icon) override;
  Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) override;
  void show_notification(const Notification& notification, NotificationDone done) override;
  // Recorded as "close_notifications"; notifications() keeps what was shown.
  void close_notifications(NotificationDone done) override;
  Result<Unit> open_path(const std::string& path) override;
  Result<Unit> open_url(const std::string& url) override;
  Result<bool> claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) override;
  Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) override;
  Result<Unit> register_notification_sender(const NotificationSender& sender) override;

  // ---- driving (on the event-loop thread)
  // Runs posted tasks until none is left; returns how many ran.
  std::size_t pump();
  // The user presses the window's close button; true when the window closed.
  bool click_close(const std::string& label);
  void click_menu(const std::string& tray_id, const std::string& item_id);
  // The desktop asks the program to end; true when the exit went ahead.
  bool request_exit(std::optional<int> code);
  // A second launch with these arguments.
  void second_launch(std::vector<std::string> args, std::string cwd);
  // The next calls of this operation ("create_window", "show_window", "open_path", ...) fail.
  void fail(const std::string& operation, std::string error);
  FakePage& page(const std::string& label);
  BackendHost* host() const { return host_; }

  // ---- records
  std::optional<WindowState> window(const std::string& label) const;
  std::size_t window_count() const;
  std::optional<TrayState> tray(const std::string& id) const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened() const;  // "path:<p>" / "url:<u>"
  std::vector<std::string> calls() const;   // "<operation> <target>", in order
  std::optional<int> quit_code() const;
  std::vector<std::string> registered_schemes() const;
  // The last registered sender (its icon_png left empty) and a copy of its icon.
  std::optional<std::pair<NotificationSender, std::vector<std::uint8_t>>> notification_sender() const;

 private:
  Result<Unit> record(const std::string& operation, const std::string& target);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_thread_;
  BackendHost* host_ = nullptr;
  std::map<std::string, WindowState> windows_;
  std::map<std::string, TrayState> trays_;
  std::map<std::string, std::unique_ptr<FakePage>> pages_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::optional<int> quit_code_;
  SecondInstanceHandler second_instance_;
  std::vector<std::string> schemes_;
  std::optional<NotificationSender> sender_;
  std::vector<std::uint8_t> sender_icon_;
};

}  // namespace korvel
