#include <korvel/win32.hpp>

#include "core/opener.hpp"
#include "logging/log.hpp"
#include "os/platform/os_error_windows.hpp"
#include "os/platform/text_windows.hpp"
#include "win32/app_user_model_registry.hpp"
#include "win32/handover.hpp"
#include "win32/hicon.hpp"
#include "win32/icon_pixels.hpp"
#include "win32/url_scheme.hpp"
#include "win32/window_host.hpp"
#ifdef KORVEL_HAVE_WIN32_TOAST
#include <korvel/win32_toast.hpp>
#endif

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace korvel {

namespace {

constexpr const char* kTarget = "korvel::win32";
constexpr const char* kOrigin = "http://korvel.localhost";
constexpr const wchar_t* kHostClass = L"korvel-win32-host";
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
// How long a second launch looks for the running instance's window: the first one creates
// it right after the mutex, but a loaded machine may take a while to get there.
constexpr DWORD kFindInstanceMs = 10000;
constexpr UINT kHandoverTimeoutMs = 10000;

using varn::platform::narrow;
using varn::platform::wide;

std::string os_text(DWORD code) { return varn::platform::win32_error_text(code); }

std::string failed(const char* call) { return std::string(call) + " failed: " + os_text(GetLastError()); }

// The running program file, without a verbatim prefix on a drive path.
std::string program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return win32::without_verbatim_prefix(narrow(buffer));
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

std::string current_folder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  n = GetCurrentDirectoryW(n, buffer.data());
  buffer.resize(n);
  return narrow(buffer);
}

// The user a process runs as, as a SID copy; empty when it cannot be read.
std::vector<std::uint8_t> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> info(size);
  std::vector<std::uint8_t> sid;
  if (size && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (IsValidSid(s)) {
      auto* p = static_cast<std::uint8_t*>(s);
      sid.assign(p, p + GetLengthSid(s));
    }
  }
  CloseHandle(token);
  return sid;
}

// True when the window belongs to a process of the user this process runs as.
bool window_of_same_user(HWND window) {
  DWORD pid = 0;
  if (!window || !IsWindow(window) || !GetWindowThreadProcessId(window, &pid) || pid == 0) return false;
  static const std::vector<std::uint8_t> me = process_user(GetCurrentProcess());
  if (me.empty()) return false;
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  auto other = process_user(process);
  CloseHandle(process);
  return !other.empty() && EqualSid(other.data(), const_cast<std::uint8_t*>(me.data()));
}

std::string local_app_data() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) out = narrow(path);
  if (path) CoTaskMemFree(path);
  return out;
}

// The whole text as a menu label: "&" would otherwise mark the next letter as a mnemonic.
std::wstring menu_label(const std::string& text) {
  std::wstring out;
  for (wchar_t c : wide(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

// Copies into a fixed buffer of the notification data, cutting at a whole character.
template <std::size_t N>
void copy_text(wchar_t (&dest)[N], const std::string& text) {
  std::wstring w = wide(text);
  std::size_t n = std::min(w.size(), N - 1);
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  std::copy_n(w.data(), n, dest);
  dest[n] = L'\0';
}

Result<HICON> make_icon(const Image& picture) {
  if (!picture.valid()) return err("the tray picture has no pixels");
  int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  if (cx <= 0 || cy <= 0) cx = cy = 16;
  return win32::make_hicon(picture, cx, cy);
}

class UnavailableWindowHost final : public win32::WindowHost {
 public:
  explicit UnavailableWindowHost(std::string reason) : reason_(std::move(reason)) {}
  Result<Unit> create(const WindowSpec&, const ImageView&) override { return err(reason_); }
  Result<Unit> show(std::string_view label) override { return missing(label); }
  Result<Unit> hide(std::string_view label) override { return missing(label); }
  Result<Unit> focus(std::string_view label) override { return missing(label); }
  void send_to_page(std::string_view, std::string) override {}

 private:
  static Result<Unit> missing(std::string_view label) { return err("no window labelled " + std::string(label)); }
  std::string reason_;
};

struct TrayRec {
  UINT uid = 0;
  HICON icon = nullptr;
  std::string tooltip;
  Menu menu;
  bool left_click_menu = true;
  bool version4 = false;
};

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(Win32BackendOptions options)
      : options_(std::move(options)),
        main_thread_(GetCurrentThreadId()),
        windows_(make_window_host()) {
    if (options_.args.empty()) options_.args = own_command_line();
    // The shell's opener wants a single-threaded apartment on the thread that calls it.
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    instance_ = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Backend::host_proc;
    wc.hInstance = instance_;
    wc.lpszClassName = kHostClass;
    RegisterClassExW(&wc);  // fails harmlessly when a second backend of the process registered it
    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // "TaskbarCreated" broadcast and the desktop's requests to close.
    host_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance_, this);
    if (!host_window_) {
      host_error_ = failed("CreateWindowExW");
      varn::logging::error(kTarget, "no message window: {}", host_error_);
    } else {
      ChangeWindowMessageFilterEx(host_window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    }
  }

  ~Win32Backend() override {
    for (auto& [id, t] : trays_) {
      NOTIFYICONDATAW nid = tray_data(t);
      Shell_NotifyIconW(NIM_DELETE, &nid);
      if (t.icon) DestroyIcon(t.icon);
    }
    if (instance_window_) {
      SetWindowLongPtrW(instance_window_, GWLP_USERDATA, 0);
      DestroyWindow(instance_window_);
    }
    if (host_window_) {
      SetWindowLongPtrW(host_window_, GWLP_USERDATA, 0);
      DestroyWindow(host_window_);
    }
    if (instance_mutex_) CloseHandle(instance_mutex_);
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

  Result<Unit> create_tray(const TraySpec& spec) override {
    if (trays_.count(spec.id)) return err("a tray icon with id " + spec.id + " exists already");
    if (!host_window_) return err("cannot add the tray icon: " + host_error_);
    TrayRec t;
    t.uid = ++next_tray_uid_;
    t.tooltip = spec.tooltip.value_or("");
    t.menu = spec.menu.value_or(Menu{});
    t.left_click_menu = spec.show_menu_on_left_click;
    if (spec.icon) {
      auto icon = make_icon(*spec.icon);
      if (!icon) return err(icon.error());
      t.icon = *icon;
    }
    if (auto r = add_icon(t); !r) {
      if (t.icon) DestroyIcon(t.icon);
      return r;
    }
    trays_.emplace(spec.id, std::move(t));
    return Unit{};
  }

  Result<Unit> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    t->menu = menu.value_or(Menu{});
    return Unit{};
  }

  Result<Unit> set_tray_icon(std::string_view id, const std::optional<Image>& picture) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    HICON icon = nullptr;
    if (picture) {
      auto made = make_icon(*picture);
      if (!made) return err(made.error());
      icon = *made;
    }
    HICON old = t->icon;
    t->icon = icon;
    NOTIFYICONDATAW nid = tray_data(*t);
    nid.uFlags = NIF_ICON;
    bool ok = Shell_NotifyIconW(NIM_MODIFY, &nid);
    if (old) DestroyIcon(old);
    if (!ok) return err("cannot change the tray picture (Shell_NotifyIconW failed)");
    return Unit{};
  }

  Result<Unit> set_tray_tooltip(std::string_view id, const std::optional<std::string>& tooltip) override {
    auto* t = find_tray(id);
    if (!t) return err("no tray icon with id " + std::string(id));
    t->tooltip = tooltip.value_or("");
    NOTIFYICONDATAW nid = tray_data(*t);
    nid.uFlags = NIF_TIP | NIF_SHOWTIP;
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return err("cannot change the tray tooltip (Shell_NotifyIconW failed)");
    return Unit{};
  }

  // ---- notifications and opener

  Result<Unit> show_notification(const Notification& n) override {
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
  Result<Unit> close_notifications() override {
#ifdef KORVEL_HAVE_WIN32_TOAST
    return win32::clear_toast_history(options_.app_user_model_id);
#else
    return err("notifications are not available");
#endif
  }

  Result<Unit> open_path(const std::string& path) override {
    const std::wstring w = wide(path);
    DWORD attributes = GetFileAttributesW(w.c_str());
    // Opening a file through the shell would run it if it were a program; folders only.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return err("cannot open " + path + ": not a folder");
    return shell_open(w, path);
  }

  Result<Unit> open_url(const std::string& url) override {
    if (auto allowed = detail::check_opener_url(url); !allowed) return allowed;
    if (options_.launch_uri) return options_.launch_uri(url);
    return shell_open(wide(url), url);
  }

  // ---- single instance and URL schemes

  Result<bool> claim_single_instance(const std::string& identifier, SecondInstanceHandler handler) override {
    const std::wstring mutex_name = wide(identifier + "-sim");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!mutex) return err("single instance: " + failed("CreateMutexW"));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      auto handed = hand_over(identifier);
      if (!handed) return err("single instance: " + handed.error());
      return false;
    }
    const std::wstring class_name = wide(identifier + "-sic");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Backend::instance_proc;
    wc.hInstance = instance_;
    wc.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      std::string e = failed("RegisterClassExW");
      CloseHandle(mutex);
      return err("single instance: " + e);
    }
    // Top-level, so a second launch finds it with FindWindowW.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance_, this);
    if (!window) {
      std::string e = failed("CreateWindowExW");
      CloseHandle(mutex);
      return err("single instance: " + e);
    }
    instance_mutex_ = mutex;
    instance_window_ = window;
    second_instance_ = std::move(handler);
    return true;
  }

  Result<Unit> register_url_schemes(const std::vector<std::string>& schemes, const std::string& identifier) override {
    const std::string program = program_path();
    if (program.empty()) return err(failed("GetModuleFileNameW"));
    std::string errors;
    for (const auto& scheme : schemes) {
      auto r = register_scheme(scheme, identifier, program);
      if (!r) errors += (errors.empty() ? "" : "; ") + r.error();
    }
    if (!errors.empty()) return err(errors);
    return Unit{};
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
    if (context.user_data_folder.empty()) {
      // Not beside the program, which may not be writable.
      std::string local = local_app_data();
      if (!local.empty())
        context.user_data_folder = local + "\\" +
                                   (options_.app_user_model_id.empty() ? "korvel" : options_.app_user_model_id) +
                                   "\\EBWebView";
    }
    return win32::make_webview2_window_host(std::move(context));
#else
    return win32::make_unavailable_window_host(
        "the web view is not available: this Windows build has no WebView2 window host");
#endif
  }

  static Win32Backend* self_of(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Backend*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      return self;
    }
    return reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }

  static LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Backend* self = self_of(window, message, lparam);
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case kTaskMessage:
        self->drain();
        return 0;
      case kTrayMessage:
        self->on_tray_message(wparam, lparam);
        return 0;
      case WM_CLOSE:
        // The desktop asks the program to end; the program decides.
        if (self->host_ && self->host_->on_exit_requested(std::nullopt)) self->quit(0);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;  // never stand in the way of the session ending
      default:
        if (message == self->taskbar_created_ && message != 0) {
          self->readd_icons();
          return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK instance_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Backend* self = self_of(window, message, lparam);
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_COPYDATA:
        return self->receive_handover(reinterpret_cast<HWND>(wparam), reinterpret_cast<COPYDATASTRUCT*>(lparam))
                   ? TRUE
                   : FALSE;
      case WM_CLOSE:
        return 0;  // exit requests are the host window's; this one stays for second launches
      default:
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

  bool receive_handover(HWND sender, const COPYDATASTRUCT* data) {
    if (!data || data->dwData != win32::kHandoverTag) return false;
    auto refuse = [](const std::string& why) {
      varn::logging::warn(kTarget, "refused a second launch: {}", why);
      return false;
    };
    if (data->cbData > win32::kMaxHandoverBytes) return refuse("the hand-over is too large");
    if (data->cbData > 0 && !data->lpData) return refuse("the hand-over has no data");
    // wParam names the sending window; a message without one, or from another user's process, is not ours.
    if (!window_of_same_user(sender)) return refuse("the sender is not a process of this user");
    auto decoded = win32::decode_handover(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data->lpData), data->cbData));
    if (!decoded) return refuse(decoded.error());
    if (!second_instance_) return true;
    // Answer the sender at once; the handler runs from the loop like any other task.
    post([this, h = std::move(*decoded)]() mutable {
      if (second_instance_) second_instance_(std::move(h.args), std::move(h.cwd));
    });
    return true;
  }

  Result<Unit> hand_over(const std::string& identifier) {
    const std::wstring class_name = wide(identifier + "-sic");
    HWND running = nullptr;
    const ULONGLONG deadline = GetTickCount64() + kFindInstanceMs;
    // The first instance creates its window just after the mutex; give it time to get there.
    while (!(running = FindWindowW(class_name.c_str(), nullptr)) && GetTickCount64() < deadline) Sleep(20);
    if (!running) return err("the running instance has no window to hand over to");
    // The arguments may carry a sign-in code: only a window of our own user gets them.
    if (!window_of_same_user(running)) return err("the window of the running instance belongs to another user");
    HWND sender = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
    if (!sender) return err(failed("CreateWindowExW"));
    std::vector<std::uint8_t> bytes = win32::encode_handover({options_.args, current_folder()});
    if (bytes.size() > win32::kMaxHandoverBytes) {
      DestroyWindow(sender);
      return err("the command line is too long to hand over");
    }
    COPYDATASTRUCT data{};
    data.dwData = win32::kHandoverTag;
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = bytes.data();
    DWORD_PTR answer = FALSE;
    LRESULT sent = SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                       reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                       kHandoverTimeoutMs, &answer);
    std::string e = sent ? "" : failed("SendMessageTimeoutW");
    DestroyWindow(sender);
    if (!sent) return err("the running instance did not answer: " + e);
    if (answer != TRUE) return err("the running instance refused the hand-over");
    return Unit{};
  }

  Result<Unit> register_scheme(const std::string& scheme, const std::string& identifier, const std::string& program) {
    auto entries = win32::url_scheme_entries(scheme, identifier, program);
    if (!entries) return err(entries.error());
    for (const auto& e : *entries) {
      HKEY key = nullptr;
      LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(e.key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
      if (status != ERROR_SUCCESS) return err("cannot create HKCU\\" + e.key + ": " + os_text(status));
      const std::wstring name = wide(e.name);
      const std::wstring value = wide(e.value);
      status = RegSetValueExW(key, e.name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
      if (status != ERROR_SUCCESS) return err("cannot write HKCU\\" + e.key + ": " + os_text(status));
    }
    return Unit{};
  }

  Result<Unit> shell_open(const std::wstring& target, const std::string& shown) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialogs: a failure comes back as a text.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return err("cannot open " + shown + ": " + os_text(GetLastError()));
    return Unit{};
  }

  NOTIFYICONDATAW tray_data(const TrayRec& t) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = host_window_;
    nid.uID = t.uid;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = t.icon;
    copy_text(nid.szTip, t.tooltip);
    return nid;
  }

  Result<Unit> add_icon(TrayRec& t) {
    NOTIFYICONDATAW nid = tray_data(t);
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (t.icon ? NIF_ICON : 0);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return err("cannot add the tray icon (Shell_NotifyIconW failed)");
    nid.uVersion = NOTIFYICON_VERSION_4;
    t.version4 = Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return Unit{};
  }

  // Explorer started anew (or for the first time after us): its notification area is empty.
  void readd_icons() {
    for (auto& [id, t] : trays_) {
      NOTIFYICONDATAW nid = tray_data(t);
      Shell_NotifyIconW(NIM_DELETE, &nid);
      if (auto r = add_icon(t); !r) varn::logging::warn(kTarget, "tray icon {}: {}", id, r.error());
    }
  }

  void on_tray_message(WPARAM wparam, LPARAM lparam) {
    // Version 4 packs the event and the icon into lParam and the anchor point into wParam;
    // the older form has the icon in wParam and the event in lParam.
    UINT event = 0, uid = 0;
    POINT at{};
    bool v4 = false;
    for (const auto& [id, t] : trays_)
      if (t.version4 && t.uid == HIWORD(lparam)) v4 = true;
    if (v4) {
      event = LOWORD(lparam);
      uid = HIWORD(lparam);
      at = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    } else {
      event = static_cast<UINT>(lparam);
      uid = static_cast<UINT>(wparam);
      GetCursorPos(&at);
    }
    for (auto& [id, t] : trays_) {
      if (t.uid != uid) continue;
      bool left = event == WM_LBUTTONUP || event == NIN_SELECT || event == NIN_KEYSELECT;
      bool right = event == WM_CONTEXTMENU || (!v4 && event == WM_RBUTTONUP);
      if (right || (left && t.left_click_menu)) popup_menu(id, t.menu, at);
      return;
    }
  }

  void popup_menu(const std::string& tray_id, const Menu& menu, POINT at) {
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    std::vector<std::string> ids;  // command number n is ids[n - 1]
    for (const auto& entry : menu.items) {
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        ids.push_back(item->id);
        AppendMenuW(popup, MF_STRING | (item->enabled ? 0 : MF_GRAYED), ids.size(), menu_label(item->text).c_str());
      } else {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      }
    }
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(host_window_);
    UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    auto chosen = static_cast<UINT>(TrackPopupMenuEx(
        popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y, host_window_, nullptr));
    PostMessageW(host_window_, WM_NULL, 0, 0);
    DestroyMenu(popup);
    if (chosen >= 1 && chosen <= ids.size() && host_) host_->on_menu_event(tray_id, ids[chosen - 1]);
  }

  TrayRec* find_tray(std::string_view id) {
    auto it = trays_.find(std::string(id));
    return it == trays_.end() ? nullptr : &it->second;
  }

  Win32BackendOptions options_;
  DWORD main_thread_;
  std::unique_ptr<win32::WindowHost> windows_;
  BackendHost* host_ = nullptr;
  bool com_ = false;
  HINSTANCE instance_ = nullptr;
  UINT taskbar_created_ = 0;
  HWND host_window_ = nullptr;
  std::string host_error_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;

  bool running_ = false;
  bool quit_requested_ = false;
  int quit_code_ = 0;

  std::map<std::string, TrayRec> trays_;
  UINT next_tray_uid_ = 0;

  HANDLE instance_mutex_ = nullptr;
  HWND instance_window_ = nullptr;
  SecondInstanceHandler second_instance_;
};

}  // namespace

namespace win32 {
std::unique_ptr<WindowHost> make_unavailable_window_host(std::string reason) {
  return std::make_unique<UnavailableWindowHost>(std::move(reason));
}
}  // namespace win32

std::shared_ptr<Backend> make_win32_backend(Win32BackendOptions options) {
  return std::make_shared<Win32Backend>(std::move(options));
}

}  // namespace korvel
