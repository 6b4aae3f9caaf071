#pragma once
// The port between the portable core and a desktop backend (GTK, Win32, headless). Backends
// call the host on the event-loop thread unless a method says otherwise.
#include <korvel/assets.hpp>
#include <korvel/image.hpp>
#include <korvel/result.hpp>
#include <korvel/services.hpp>
#include <korvel/tray.hpp>
#include <korvel/window.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// What the core offers a backend.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A message a page posted through the bridge. `main_frame` false or a foreign `page_url` is refused.
  virtual void on_page_message(std::string_view window_label, std::string_view page_url, bool main_frame,
                               std::string_view text) = 0;
  // The page of the window was (re)loaded: its event subscriptions are gone.
  virtual void on_page_loaded(std::string_view window_label) = 0;
  // The user asked to close the window. Returns true when the backend may close it.
  virtual bool on_close_requested(std::string_view window_label) = 0;
  virtual void on_window_event(std::string_view window_label, WindowEventKind kind) = 0;
  virtual void on_menu_event(std::string_view tray_id, std::string_view item_id) = 0;
  // Returns true when the exit may go ahead.
  virtual bool on_exit_requested(std::optional<int> code) = 0;
  // Any thread: a request of the application's own origin.
  virtual AssetResponse on_asset_request(std::string_view url) = 0;
};

// A second launch hands over its argument list (program path first) and working directory.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void attach(BackendHost* host) = 0;
  // Scheme and host the application's pages are served from, e.g. "korvel://localhost".
  virtual std::string app_origin() const = 0;

  // The event loop: runs until quit(); returns its code. Called on the event-loop thread.
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;
  // Any thread; tasks run on the event-loop thread in posting order.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Result<Unit> create_window(const WindowSpec& spec, const ImageView& default_icon) = 0;
  virtual Result<Unit> show_window(std::string_view label) = 0;
  virtual Result<Unit> hide_window(std::string_view label) = 0;
  virtual Result<Unit> focus_window(std::string_view label) = 0;
  // Delivers one bridge message (a JSON text) to the window's page.
  virtual void send_to_page(std::string_view label, std::string message) = 0;

  virtual Result<Unit> create_tray(const TraySpec& spec) = 0;
  virtual Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) = 0;
  virtual Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& icon) = 0;
  virtual Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) = 0;

  // Puts a notification up without holding the loop for the desktop: `done` gets the desktop's
  // answer on the event-loop thread, at once or later. Notifications keep the order of the calls.
  virtual void show_notification(const Notification& notification, NotificationDone done) = 0;
  // Makes the desktop know the sender of the notifications for the current user. Windows drops
  // an unregistered unpackaged program's toasts without an error; other desktops need nothing.
  virtual Result<Unit> register_notification_sender(const NotificationSender& sender) {
    (void)sender;
    return Unit{};
  }
  // Takes back every notification show_notification put up that the desktop still shows, those
  // still waiting for the desktop's answer included; `done` as for show_notification.
  virtual void close_notifications(NotificationDone done) = 0;
  // Hands a folder or an address to the desktop's handler, as an argument list, never a shell.
  virtual Result<Unit> open_path(const std::string& path) = 0;
  virtual Result<Unit> open_url(const std::string& url) = 0;

  // True in the first instance. In a second one the backend has handed over the arguments and
  // returns false; the caller then ends the process with code 0.
  virtual Result<bool> claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) = 0;
  virtual Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) = 0;
  // This process's own arguments, program path first; empty where the backend does not know them.
  virtual std::vector<std::string> command_line() const { return {}; }
};

// The page-side bridge (js/bridge.js): injected at document start into the main frame of the
// application's own pages only.
std::string_view bridge_script();

// What a WebView2 window injects into every document (js/webview2_page.js around the bridge):
// the guard function called with the origin, the window's secret and the bridge. It installs
// the bridge only in the top frame of that origin.
std::string_view webview2_page_guard();
std::string webview2_page_script(std::string_view origin, std::string_view secret);

// The script that hands one bridge message to a page (for backends that evaluate script):
// only JSON text goes into it, with U+2028 and U+2029 escaped.
std::string page_delivery_script(std::string_view message_json);

// Hands `deliver` the scripts that give one bridge message to a page, to be run in that order.
// A reply whose list value is longer than `piece_bytes` goes in pieces of about that size: a
// "part" message of elements each, ahead of the reply, which carries the last ones and how many
// parts came before it (a web engine moves and reads many small scripts much faster than one of
// megabytes). Anything else is the one script of page_delivery_script.
inline constexpr std::size_t kDeliveryPieceBytes = 96 * 1024;
void page_delivery_scripts(std::string_view message_json, const std::function<void(const std::string&)>& deliver,
                           std::size_t piece_bytes = kDeliveryPieceBytes);

}  // namespace korvel
