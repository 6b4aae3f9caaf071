#pragma once
// The Windows desktop backend: a message loop on the creating thread, a notification-area icon
// with its menu, a named-mutex single instance that hands a second launch over with
// WM_COPYDATA, the per-user URL-scheme registration, toasts, the shell opener and, where the
// build has the WebView2 SDK, windows with a WebView2 web view. Every request of the desktop to
// end is the host's to refuse, except Restart Manager's close for an update, which ends the loop.
// Create it on the thread that will run the event loop.
#include <korvel/backend.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

struct Win32BackendOptions {
  // The application user model id toasts are shown under; the process takes it too, so its
  // windows group with the Start-menu shortcut that carries the same id. Empty: none is set.
  std::string app_user_model_id;
  // Register with Windows to be started again, without arguments, after an installer closed the
  // process through Restart Manager (not after a crash, a hang or a restart of the computer).
  bool restart_after_update = false;
  // Where the tray reports an icon the shell did not take yet; empty: the backend's own target.
  std::string tray_log_target;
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
  // What gives the process its application user model id and registers its restart, before the
  // backend's first window (each returns an HRESULT); unset: SetCurrentProcessExplicitAppUserModelID
  // and RegisterApplicationRestart without arguments.
  std::function<long(const std::string& app_user_model_id)> set_process_app_user_model_id;
  std::function<long(unsigned long restart_flags)> register_restart;
};

std::shared_ptr<Backend> make_win32_backend(Win32BackendOptions options = {});

}  // namespace korvel
