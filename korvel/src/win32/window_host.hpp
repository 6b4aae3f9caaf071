#pragma once
// Where the backend's windows come from. A host owns the web-view windows and their pages;
// the backend forwards its window operations to it, on the event-loop thread (send_to_page from
// any thread). The WebView2 host is the real one; the unavailable host says why there is none.
#include <korvel/backend.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::win32 {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Result<Unit> create(const WindowSpec& spec, const ImageView& default_icon) = 0;
  virtual Result<Unit> show(std::string_view label) = 0;
  virtual Result<Unit> hide(std::string_view label) = 0;
  virtual Result<Unit> focus(std::string_view label) = 0;
  virtual void send_to_page(std::string_view label, std::string message) = 0;
};

// What a host needs of the backend.
struct WindowHostContext {
  // Runs a task on the event-loop thread, after those posted before it.
  std::function<void(std::function<void()>)> post;
  std::function<bool()> on_main_thread;
  // The core's callbacks (page messages, window events, asset requests); null once detached.
  std::function<BackendHost*()> core;
  // The desktop's opener for links that leave the application, with its own URL rule.
  std::function<Result<Unit>(const std::string& url)> open_url;
  // The application origin the pages are served from, e.g. "http://korvel.localhost".
  std::string origin;
  // The web view's per-user data folder, created when missing.
  std::string user_data_folder;
  // The WebView2 loader to load at the first window; empty: WebView2Loader.dll beside the program.
  std::string loader_path;
};

// The web view's data folder when none is given, not beside the program, which may not be
// writable: the user's local application data, then the application user model id ("korvel"
// without one), then "EBWebView"; empty when the local folder is unknown.
std::string default_user_data_folder(const std::string& app_user_model_id);

// A host that builds nothing and says why: every window operation fails with `reason`.
std::unique_ptr<WindowHost> make_unavailable_window_host(std::string reason);

// Windows with a WebView2 web view. The loader and the runtime are looked for at the first
// window, not before; a failure leaves no window behind and the next create tries again.
std::unique_ptr<WindowHost> make_webview2_window_host(WindowHostContext context);

}  // namespace korvel::win32
