// The Win32 backend around its message loop: tasks posted to the loop's thread, the hidden host
// window that hears the desktop, and the rooms that do the rest (tray.cpp, single_instance.cpp,
// url_scheme_registry.cpp, shell_open.cpp, the window host).
#include <korvel/win32.hpp>

#include "base/logging/log.hpp"
#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "core/opener.hpp"
#include "win32/app_user_model_registry.hpp"
#include "win32/dpi.hpp"
#include "win32/failed_call.hpp"
#include "win32/shell_open.hpp"
#include "win32/single_instance.hpp"
#include "win32/tray.hpp"
#include "win32/url_scheme_registry.hpp"
#include "win32/window_host.hpp"
#ifdef KORVEL_HAVE_WIN32_TOAST
#include <korvel/win32_toast.hpp>
#endif

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace korvel {

namespace {

constexpr const char* kTarget = "korvel::win32";
constexpr const char* kOrigin = "http://korvel.localhost";
constexpr const wchar_t* kHostClass = L"korvel-win32-host";
constexpr UINT kTaskMessage = WM_APP + 1;
static_assert(kTaskMessage != win32::kTrayMessage);

using base::os::narrow;
using base::os::wide;
using win32::failed;

// Before any window of the process: the awareness is the process's, set once.
Win32BackendOptions&& made_dpi_aware(Win32BackendOptions&& options) {
  if (options.make_dpi_aware) {
    options.make_dpi_aware();
  } else {
    win32::make_process_per_monitor_aware();
  }
  return std::move(options);
}

// Before any window: the shell groups a window by its process's id, read when the window appears.
Win32BackendOptions&& with_process_identity(Win32BackendOptions&& options) {
  if (!options.app_user_model_id.empty()) {
    HRESULT hr = options.set_process_app_user_model_id
                     ? options.set_process_app_user_model_id(options.app_user_model_id)
                     : SetCurrentProcessExplicitAppUserModelID(wide(options.app_user_model_id).c_str());
    if (FAILED(hr))
      base::log::warn(kTarget, "cannot set the application user model id: {}",
                      base::os::hresult_text(static_cast<std::int32_t>(hr)));
  }
  if (options.restart_after_update) {
    // Only an installer's close brings it back; after a crash or a hang the user starts it, and
    // after a reboot the sign-in does (a second start there would show the window).
    constexpr DWORD kFlags = RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT;
    HRESULT hr = options.register_restart ? options.register_restart(kFlags)
                                          : RegisterApplicationRestart(nullptr, kFlags);
    if (FAILED(hr))
      base::log::warn(kTarget, "cannot register for a restart after an update: {}",
                      base::os::hresult_text(static_cast<std::int32_t>(hr)));
  }
  return std::move(options);
}

std::vector<std::string> own_command_line() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(Win32BackendOptions options)
      : options_(with_process_identity(made_dpi_aware(std::move(options)))),
        main_thread_(GetCurrentThreadId()),
        windows_(make_window_host()),
        instance_(GetModuleHandleW(nullptr)),
        single_instance_(instance_, [this](std::function<void()> task) { post(std::move(task)); }) {
    if (options_.args.empty()) options_.args = own_command_line();
    // The shell's opener wants a single-threaded apartment on the thread that calls it.
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Backend::host_proc;
    wc.hInstance = instance_;
    wc.lpszClassName = kHostClass;
    RegisterClassExW(&wc);  // fails harmlessly when a second backend of the process registered it
    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // "TaskbarCreated" broadcast and the desktop's requests to close.
    host_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance_,
                                   this);
    std::string host_error;
    if (!host_window_) {
      host_error = failed("CreateWindowExW");
      base::log::error(kTarget, "no message window: {}", host_error);
    } else {
      ChangeWindowMessageFilterEx(host_window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    }
    win32::TrayIconsOptions tray_options;
    tray_options.log_target = options_.tray_log_target;
    trays_.emplace(
        host_window_, std::move(host_error),
        [this](const std::string& tray, const std::string& item) {
          if (host_) host_->on_menu_event(tray, item);
        },
        std::move(tray_options));
  }

  ~Win32Backend() override {
    trays_.reset();
    single_instance_.close();
    if (host_window_) {
      SetWindowLongPtrW(host_window_, GWLP_USERDATA, 0);
      DestroyWindow(host_window_);
    }
    if (com_) CoUninitialize();
  }

  void attach(BackendHost* host) override { host_ = host; }
  std::string app_origin() const override { return kOrigin; }
  std::vector<std::string> command_line() const override { return options_.args; }

  // ---- loop

  int run_loop() override {
    if (quit_requested_) {
      quit_requested_ = false;
      return quit_code_;
    }
    running_ = true;
    MSG msg;
    for (;;) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      // Without a message window the tasks come as thread messages.
      if (msg.hwnd == nullptr && msg.message == kTaskMessage) {
        drain();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    running_ = false;
    quit_requested_ = false;
    return quit_code_;
  }

  void quit(int code) override {
    post([this, code] {
      quit_code_ = code;
      quit_requested_ = true;
      if (running_) PostQuitMessage(code);
    });
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // One wake-up message at a time; the drain takes everything queued, in order.
    if (wake_pending_) return;
    wake_pending_ = host_window_ ? PostMessageW(host_window_, kTaskMessage, 0, 0)
                                 : PostThreadMessageW(main_thread_, kTaskMessage, 0, 0);
  }

  bool on_main_thread() const override { return GetCurrentThreadId() == main_thread_; }

  // ---- windows: the host decides

  Result<Unit> create_window(const WindowSpec& spec, const ImageView& icon) override {
    return windows_->create(spec, icon);
  }
  Result<Unit> show_window(std::string_view label) override { return windows_->show(label); }
  Result<Unit> hide_window(std::string_view label) override { return windows_->hide(label); }
  Result<Unit> focus_window(std::string_view label) override { return windows_->focus(label); }
  void send_to_page(std::string_view label, std::string message) override {
    windows_->send_to_page(label, std::move(message));
  }

  // ---- tray

  Result<Unit> create_tray(const TraySpec& spec) override { return trays_->create(spec); }
  Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override {
    return trays_->set_menu(id, menu);
  }
  Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& picture) override {
    return trays_->set_icon(id, picture);
  }
  Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) override {
    return trays_->set_tooltip(id, tooltip);
  }

  // ---- notifications and opener

  // Toasts are handed to the system at once; the answer is there before the call returns.
  void show_notification(const Notification& n, NotificationDone done) override { done(show_toast(n)); }
  void close_notifications(NotificationDone done) override { done(clear_toasts()); }

  Result<Unit> show_toast(const Notification& n) {
#ifdef KORVEL_HAVE_WIN32_TOAST
    return win32::show_toast(n, options_.app_user_model_id);
#else
    (void)n;
    return err("notifications are not available");
#endif
  }

  Result<Unit> register_notification_sender(const NotificationSender& sender) override {
    return win32::register_app_user_model(sender);
  }

  // Windows keeps the toasts in the notification history of the application id.
  Result<Unit> clear_toasts() {
#ifdef KORVEL_HAVE_WIN32_TOAST
    return win32::clear_toast_history(options_.app_user_model_id);
#else
    return err("notifications are not available");
#endif
  }

  Result<Unit> open_path(const std::string& path) override { return win32::open_folder(path); }

  Result<Unit> open_url(const std::string& url) override {
    if (auto allowed = detail::check_opener_url(url); !allowed) return allowed;
    if (options_.launch_uri) return options_.launch_uri(url);
    return win32::shell_open(wide(url), url);
  }

  // ---- single instance and URL schemes

  Result<bool> claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) override {
    return single_instance_.claim(identifier, options_.args, std::move(handler));
  }

  Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) override {
    return win32::register_url_schemes(schemes, identifier);
  }

 private:
  std::unique_ptr<win32::WindowHost> make_window_host() {
#ifdef KORVEL_HAVE_WEBVIEW2
    win32::WindowHostContext context;
    context.post = [this](std::function<void()> task) { post(std::move(task)); };
    context.on_main_thread = [this] { return on_main_thread(); };
    context.core = [this] { return host_; };
    context.open_url = [this](const std::string& url) { return open_url(url); };
    context.origin = kOrigin;
    context.loader_path = options_.webview2_loader;
    context.user_data_folder = options_.web_data_folder;
    if (context.user_data_folder.empty())
      context.user_data_folder = win32::default_user_data_folder(options_.app_user_model_id);
    return win32::make_webview2_window_host(std::move(context));
#else
    return win32::make_unavailable_window_host(
        "the web view is not available: this Windows build has no WebView2 window host");
#endif
  }

  static LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Backend* self = nullptr;
    if (message == WM_NCCREATE) {
      self = static_cast<Win32Backend*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
      self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case kTaskMessage: self->drain(); return 0;
      case win32::kTrayMessage:
        if (self->trays_) self->trays_->on_message(wparam, lparam);
        return 0;
      case WM_CLOSE:
        // The desktop asks the program to end; the program decides.
        if (self->host_ && self->host_->on_exit_requested(std::nullopt)) self->quit(0);
        return 0;
      case WM_QUERYENDSESSION: return TRUE;  // never stand in the way of the session ending
      case WM_ENDSESSION:
        // Restart Manager closes the program for an installer (an update, a removal): it ends
        // here, after the log has its last line, and is started again if it registered for that.
        // Any other end of the session takes the process down without us.
        if (wparam && (lparam & ENDSESSION_CLOSEAPP)) {
          base::log::info(kTarget, "Windows closes the program for an installer");
          self->quit(0);
        }
        return 0;
      case WM_TIMER:
        if (wparam == win32::kTrayRetryTimer && self->trays_) self->trays_->on_retry_timer();
        return 0;
      default:
        if (message == self->taskbar_created_ && message != 0) {
          if (self->trays_) self->trays_->add_again();
          return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
      wake_pending_ = false;
    }
    for (auto& task : batch) task();
  }

  Win32BackendOptions options_;
  DWORD main_thread_;
  std::unique_ptr<win32::WindowHost> windows_;
  BackendHost* host_ = nullptr;
  bool com_ = false;
  HINSTANCE instance_ = nullptr;
  UINT taskbar_created_ = 0;
  HWND host_window_ = nullptr;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;

  bool running_ = false;
  bool quit_requested_ = false;
  int quit_code_ = 0;

  // Made once the host window is there; removed first, before the windows they live on.
  std::optional<win32::TrayIcons> trays_;
  win32::SingleInstance single_instance_;
};

}  // namespace

std::shared_ptr<Backend> make_win32_backend(Win32BackendOptions options) {
  return std::make_shared<Win32Backend>(std::move(options));
}

}  // namespace korvel
