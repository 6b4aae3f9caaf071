#pragma once
// The Windows desktop backend: a message loop on the creating thread, a notification-area icon
// with its menu, a named-mutex single instance that hands a second launch over with
// WM_COPYDATA, the per-user URL-scheme registration, toasts, the shell opener and, where the
// build has the WebView2 SDK, windows with a WebView2 web view.
// Create it on the thread that will run the event loop.
#include <korvel/backend.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

struct Win32BackendOptions {
  // The application user model id toasts are shown under.
  std::string app_user_model_id;
  // This process's arguments, program path first; empty: read from the system.
  std::vector<std::string> args;
  // The WebView2 loader, looked for at the first window; empty: WebView2Loader.dll beside the
  // program file.
  std::string webview2_loader;
  // The web view's data folder; empty: the user's local application-data folder, then the
  // application user model id, then "EBWebView".
  std::string web_data_folder;
  // Hands an allowed link to the desktop; unset: the shell's "open".
  std::function<Result<Unit>(const std::string& url)> launch_uri;
  // Makes the process per-monitor (v2) DPI aware, before the backend's first window; unset:
  // the system's calls (SetProcessDpiAwarenessContext, the older ones where it is missing).
  std::function<void()> make_dpi_aware;
};

std::shared_ptr<Backend> make_win32_backend(Win32BackendOptions options = {});

}  // namespace korvel
