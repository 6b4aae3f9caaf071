#pragma once
// The GTK backend's windows: a GTK window with a WebKitGTK web view each, its pages served from
// the application's own secure scheme, the bridge injected into our origin's main frame only,
// and navigations away handed to the desktop. Every call on the event-loop thread, except
// send_to_page.
#include <korvel/backend.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace korvel::gtk {

// The application origin the pages are served from.
inline constexpr const char* kOrigin = "korvel://localhost";

// What the windows need of the backend.
struct WebViewContext {
  // Runs a task on the event-loop thread, after those posted before it.
  std::function<void(std::function<void()>)> post;
  std::function<bool()> on_main_thread;
  // The core's callbacks (page messages, window events, asset requests); null once detached.
  std::function<BackendHost*()> core;
  // Hands a link the user followed (and the opener's rule allows) to the desktop.
  std::function<Result<Unit>(const std::string& uri)> launch;
};

class WebViewWindows {
 public:
  explicit WebViewWindows(WebViewContext context);
  // Destroys the windows without telling the core, and lets the web context go.
  ~WebViewWindows();
  WebViewWindows(const WebViewWindows&) = delete;
  WebViewWindows& operator=(const WebViewWindows&) = delete;

  // Loads the web engine with the first window.
  Result<Unit> create(const WindowSpec& spec, const ImageView& default_icon);
  Result<Unit> show(std::string_view label);
  Result<Unit> hide(std::string_view label);
  Result<Unit> focus(std::string_view label);
  // From any thread: evaluated in the window's page while it is one of ours.
  void send_to_page(std::string_view label, std::string message);

 private:
  struct Window;
  struct Signals;

  void ensure_context();
  Window* find(std::string_view label);

  WebViewContext ctx_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace korvel::gtk
