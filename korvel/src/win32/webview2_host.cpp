// The WebView2 window host: a top-level window of our own with a WebView2 controller in it,
// its pages served from the application's asset table, and the page bridge.
#include "base/logging/log.hpp"
#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/program_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "core/opener.hpp"
#include "core/window_secret.hpp"
#include "win32/com.hpp"
#include "win32/hicon.hpp"
#include "win32/window_host.hpp"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::win32 {

namespace {

constexpr const char* kTarget = "korvel::win32";
constexpr const wchar_t* kWindowClass = L"korvel-win32-webview";
constexpr const char* kUnavailable = "the web view is not available: ";
constexpr WORD kProgramIcon = 32512;  // the icon group of the program file
// The runtime repeats its "unresponsive" report every few seconds while the page stays hung;
// a report this soon after the previous one means the page did not come back.
constexpr ULONGLONG kUnresponsiveRepeatMs = 30000;

using base::os::narrow;
using base::os::wide;

// A string the web view allocated, handed back with CoTaskMemFree.
std::string take(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  if (text) CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) { return base::os::hresult_text(static_cast<std::int32_t>(hr)); }

std::string step_failed(const char* step, HRESULT hr) { return std::string(step) + " failed: " + hresult_text(hr); }

std::wstring folder_of_program() {
  auto file = base::os::program_file();
  if (!file) return {};
  auto slash = file->find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : file->substr(0, slash);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class WebView2Host;

struct WindowRec {
  WebView2Host* host = nullptr;
  std::string label;
  std::string token;
  HWND hwnd = nullptr;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  HBRUSH background = nullptr;
  std::optional<Rgba> colour;
  std::function<void(const std::string&)> on_late_failure;
  std::wstring page;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::uint64_t environment = 0;  // the number of the one its controller comes from
  bool ready = false;             // the page is navigated; window operations reach the controller
  bool focus_pending = false;     // asked for focus before the controller was there
  bool announced = false;         // the core knows the window, so it hears when it goes
  bool gone = false;
  ULONGLONG unresponsive_since = 0;  // the last "unresponsive" report not yet acted on, 0: none
};

class WebView2Host final : public WindowHost {
 public:
  explicit WebView2Host(WindowHostContext context) : ctx_(std::move(context)) {}

  ~WebView2Host() override {
    auto all = std::move(windows_);
    for (auto& [label, w] : all) {
      w->announced = false;
      teardown(*w);
    }
    drop_environment();
  }

  Result<Unit> create(const WindowSpec& spec, const ImageView& default_icon) override {
    if (windows_.count(spec.label)) return err("a window labelled " + spec.label + " exists already");
    auto create_environment = loader();
    if (!create_environment) return err(create_environment.error());
    if (auto r = register_class(); !r) return r;

    auto w = std::make_shared<WindowRec>();
    w->host = this;
    w->label = spec.label;
    w->token = detail::window_secret();
    w->colour = spec.background;
    w->on_late_failure = spec.on_late_failure;
    std::string path = spec.app_path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    w->page = wide(ctx_.origin + "/" + path);
    if (auto r = make_window(*w, spec, default_icon); !r) {
      teardown(*w);
      return r;
    }
    windows_.emplace(spec.label, w);

    // The completion handlers may run before the calls return; what fails then is this call's error.
    sync_error_.reset();
    in_create_ = true;
    if (environment_) {
      create_controller(w);
    } else {
      start_environment(*create_environment, w);
    }
    in_create_ = false;
    if (sync_error_) {
      std::string error = std::move(*sync_error_);
      sync_error_.reset();
      return err(error);
    }
    // From here on the core holds the window; a later failure tells it the window is gone.
    w->announced = !w->gone;
    return Unit{};
  }

  Result<Unit> show(std::string_view label) override {
    auto* w = find(label);
    if (!w) return missing(label);
    ShowWindow(w->hwnd, IsIconic(w->hwnd) ? SW_RESTORE : SW_SHOW);
    if (w->ready) w->controller->put_IsVisible(TRUE);
    return Unit{};
  }

  Result<Unit> hide(std::string_view label) override {
    auto* w = find(label);
    if (!w) return missing(label);
    if (w->ready) w->controller->put_IsVisible(FALSE);
    ShowWindow(w->hwnd, SW_HIDE);
    return Unit{};
  }

  Result<Unit> focus(std::string_view label) override {
    auto* w = find(label);
    if (!w) return missing(label);
    if (IsWindowVisible(w->hwnd)) SetForegroundWindow(w->hwnd);
    if (w->ready) {
      w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else {
      w->focus_pending = true;
    }
    return Unit{};
  }

  void send_to_page(std::string_view label, std::string message) override {
    if (ctx_.on_main_thread && !ctx_.on_main_thread()) {
      ctx_.post([this, l = std::string(label), m = std::move(message)]() mutable { send_to_page(l, std::move(m)); });
      return;
    }
    auto* w = find(label);
    if (!w || !w->ready) return;
    // A posted message has no target origin: answers and events go to our own page only.
    LPWSTR source = nullptr;
    if (FAILED(w->view->get_Source(&source)) || !is_local(take(source))) return;
    // One channel for replies and events keeps their order.
    w->view->PostWebMessageAsJson(wide(message).c_str());
  }

  // ---- the window procedure's side

  LRESULT on_message(WindowRec& w, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_controller(w);
        if (wparam != SIZE_MINIMIZED) notify(w.label, WindowEventKind::Resized);
        return 0;
      case WM_MOVE:
        if (w.controller) w.controller->NotifyParentWindowPositionChanged();
        notify(w.label, WindowEventKind::Moved);
        return 0;
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_ERASEBKGND:
        if (w.background) {
          RECT r;
          GetClientRect(w.hwnd, &r);
          FillRect(reinterpret_cast<HDC>(wparam), &r, w.background);
          return 1;
        }
        break;
      case WM_SETFOCUS:
        if (w.ready) w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_ACTIVATE:
        notify(w.label, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused);
        break;
      case WM_CLOSE: {
        // The core decides: a prevented close leaves the window to the program (which hides it).
        BackendHost* core = ctx_.core ? ctx_.core() : nullptr;
        if (!core || core->on_close_requested(w.label)) close(w.label);
        return 0;
      }
      default: break;
    }
    return DefWindowProcW(w.hwnd, message, wparam, lparam);
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* w = static_cast<WindowRec*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
      w->hwnd = hwnd;
    }
    auto* w = reinterpret_cast<WindowRec*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w || w->gone) return DefWindowProcW(hwnd, message, wparam, lparam);
    return w->host->on_message(*w, message, wparam, lparam);
  }

  static Result<Unit> missing(std::string_view label) { return err("no window labelled " + std::string(label)); }

  WindowRec* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::shared_ptr<WindowRec> find_shared(const std::weak_ptr<WindowRec>& weak) {
    auto w = weak.lock();
    if (!w || w->gone) return nullptr;
    return w;
  }

  bool is_local(std::string_view url) const {
    const std::string& origin = ctx_.origin;
    if (!url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
  }

  void notify(const std::string& label, WindowEventKind kind) {
    BackendHost* core = ctx_.core ? ctx_.core() : nullptr;
    if (core) core->on_window_event(label, kind);
  }

  // The loader's entry point, loaded once; a failure is tried again at the next window.
  Result<CreateEnvironmentFn> loader() {
    if (create_environment_) return create_environment_;
    std::wstring path = ctx_.loader_path.empty() ? folder_of_program() + L"\\WebView2Loader.dll"
                                                 : wide(ctx_.loader_path);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
      DWORD code = GetLastError();
      return err(std::string(kUnavailable) + "cannot load " + narrow(path) + ": " + base::os::win32_error_text(code));
    }
    auto fn = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!fn) {
      FreeLibrary(module);
      return err(std::string(kUnavailable) + narrow(path) + " has no CreateCoreWebView2EnvironmentWithOptions");
    }
    // Kept for the life of the process: the web view's objects live in it.
    create_environment_ = fn;
    return fn;
  }

  Result<Unit> register_class() {
    if (class_registered_) return Unit{};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &WebView2Host::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      DWORD code = GetLastError();
      return err("RegisterClassExW failed: " + base::os::win32_error_text(code));
    }
    class_registered_ = true;
    return Unit{};
  }

  Result<Unit> make_window(WindowRec& w, const WindowSpec& spec, const ImageView& default_icon) {
    if (w.colour) w.background = CreateSolidBrush(RGB(w.colour->r, w.colour->g, w.colour->b));
    const DWORD style = WS_OVERLAPPEDWINDOW, ex_style = 0;
    // At the process's awareness (per-monitor v2, set by the backend): the web view's browser
    // processes have that one, and a window of another would make the controller fail.
    HWND hwnd = CreateWindowExW(ex_style, kWindowClass, wide(spec.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), &w);
    if (!hwnd) {
      DWORD code = GetLastError();
      return err("CreateWindowExW failed: " + base::os::win32_error_text(code));
    }
    // The inner size is in logical pixels; the frame comes on top, at the window's own DPI.
    UINT dpi = GetDpiForWindow(w.hwnd);
    if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
    RECT r{0, 0, MulDiv(static_cast<int>(spec.width), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
           MulDiv(static_cast<int>(spec.height), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
    SetWindowPos(w.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // The window's icons at its own DPI, as the title bar and the taskbar show them.
    const int big = GetSystemMetricsForDpi(SM_CXICON, dpi), small = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    Image picture = spec.icon && spec.icon->valid() ? *spec.icon : default_icon.to_image();
    if (!picture.valid()) {
      // No picture in the context: the program file's own icon group.
      HINSTANCE self = GetModuleHandleW(nullptr);
      w.big_icon = static_cast<HICON>(
          LoadImageW(self, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, big, big, LR_DEFAULTCOLOR));
      w.small_icon = static_cast<HICON>(
          LoadImageW(self, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, small, small, LR_DEFAULTCOLOR));
      if (w.big_icon) SendMessageW(w.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.big_icon));
      if (w.small_icon) SendMessageW(w.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.small_icon));
    } else {
      if (auto made = make_hicon(picture, big, big)) {
        w.big_icon = *made;
        SendMessageW(w.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.big_icon));
      }
      if (auto made = make_hicon(picture, small, small)) {
        w.small_icon = *made;
        SendMessageW(w.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.small_icon));
      }
    }
    if (spec.visible) {
      ShowWindow(w.hwnd, SW_SHOWNORMAL);
      UpdateWindow(w.hwnd);
    }
    return Unit{};
  }

  Result<std::wstring> data_folder() {
    std::wstring folder = wide(ctx_.user_data_folder);
    if (folder.empty()) return err(std::string(kUnavailable) + "no folder for the web view's data");
    int r = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS && r != ERROR_FILE_EXISTS)
      return err(std::string(kUnavailable) + "cannot create " + ctx_.user_data_folder + ": " +
                 base::os::win32_error_text(static_cast<DWORD>(r)));
    return folder;
  }

  void start_environment(CreateEnvironmentFn create_environment, const std::shared_ptr<WindowRec>& w) {
    auto folder = data_folder();
    if (!folder) return fail(*w, folder.error());
    std::weak_ptr<WindowRec> weak = w;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, weak](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
          auto w = find_shared(weak);
          if (SUCCEEDED(hr) && environment && !environment_) adopt_environment(environment);
          if (!w) return S_OK;
          if (FAILED(hr) || !environment) return fail(*w, environment_failure(FAILED(hr) ? hr : E_POINTER)), S_OK;
          create_controller(w);
          return S_OK;
        });
    // No browser folder of our own: the installed runtime, as WEBVIEW2_BROWSER_EXECUTABLE_FOLDER leaves it.
    HRESULT hr = create_environment(nullptr, folder->c_str(), nullptr, done.get());
    if (FAILED(hr)) fail(*w, environment_failure(hr));
  }

  static std::string environment_failure(HRESULT hr) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      return std::string(kUnavailable) + "the WebView2 runtime is not installed (" +
             step_failed("CreateCoreWebView2EnvironmentWithOptions", hr) + ")";
    return std::string(kUnavailable) + step_failed("CreateCoreWebView2EnvironmentWithOptions", hr);
  }

  // An environment lives as long as its browser process: a runtime update removes the files of
  // the version it runs, and after its browser process ended it makes no more web views. Either
  // way the next window starts a new one.
  void adopt_environment(ICoreWebView2Environment* environment) {
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    const std::uint64_t number = ++environments_made_;
    auto with_exit = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (!with_exit) return;  // a runtime before the event: a failed controller still renews it
    HRESULT hr = with_exit->add_BrowserProcessExited(
        make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [this, number](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
              browser_process_exited(number, args);
              return S_OK;
            })
            .get(),
        &exited_token_);
    if (SUCCEEDED(hr)) exit_source_ = std::move(with_exit);
  }

  void drop_environment() {
    if (exit_source_) exit_source_->remove_BrowserProcessExited(exited_token_);
    exit_source_.reset();
    environment_.reset();
  }

  std::uint64_t current_environment() const { return environment_ ? environments_made_ : 0; }

  void browser_process_exited(std::uint64_t number, ICoreWebView2BrowserProcessExitedEventArgs* args) {
    if (number != current_environment()) return;  // one given up already
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    if (args) args->get_BrowserProcessExitKind(&kind);
    base::log::info(kTarget, "the web view's browser process ended ({}); the next window starts a new one",
                    kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED ? "failed" : "normally");
    drop_environment();
    // Its web views went with it.
    std::vector<std::string> gone;
    for (const auto& [label, w] : windows_)
      if (w->environment == number) gone.push_back(label);
    for (const auto& label : gone) {
      base::log::warn(kTarget, "the web view of window {} ended with its browser process; the window is closed", label);
      close(label);
    }
  }

  void controller_failed(WindowRec& w, HRESULT hr) {
    if (w.environment == current_environment()) drop_environment();
    fail(w, std::string(kUnavailable) + step_failed("CreateCoreWebView2Controller", hr));
  }

  void create_controller(const std::shared_ptr<WindowRec>& w) {
    std::weak_ptr<WindowRec> weak = w;
    w->environment = current_environment();
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, weak](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          auto w = find_shared(weak);
          if (!w) {
            if (controller) controller->Close();
            return S_OK;
          }
          if (FAILED(hr) || !controller) return controller_failed(*w, FAILED(hr) ? hr : E_POINTER), S_OK;
          w->controller = ComPtr<ICoreWebView2Controller>::share(controller);
          if (auto r = set_up(w); !r) fail(*w, r.error());
          return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(w->hwnd, done.get());
    if (FAILED(hr)) controller_failed(*w, hr);
  }

  // The controller is there: settings, serving, the bridge, then the first navigation.
  Result<Unit> set_up(const std::shared_ptr<WindowRec>& w) {
    auto& c = w->controller;
    if (FAILED(c->get_CoreWebView2(w->view.put())) || !w->view)
      return err(std::string(kUnavailable) + "the controller has no web view");
    fit_controller(*w);
    if (w->colour) {
      if (auto c2 = c.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        COREWEBVIEW2_COLOR colour{w->colour->a, w->colour->r, w->colour->g, w->colour->b};
        c2->put_DefaultBackgroundColor(colour);
      }
    }
    c->put_IsVisible(IsWindowVisible(w->hwnd) ? TRUE : FALSE);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(w->view->get_Settings(settings.put())) && settings) settings->put_AreDevToolsEnabled(FALSE);

    std::weak_ptr<WindowRec> weak = w;
    EventRegistrationToken token{};
    // Chromium resolves *.localhost to this machine: a request the filter misses would go to
    // port 80 here, so the filter is in place before the first navigation.
    HRESULT hr = w->view->AddWebResourceRequestedFilter(wide(ctx_.origin + "/*").c_str(),
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return err(std::string(kUnavailable) + step_failed("AddWebResourceRequestedFilter", hr));
    w->view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this, weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              serve(weak, args);
              return S_OK;
            })
            .get(),
        &token);
    w->view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              receive(weak, args);
              return S_OK;
            })
            .get(),
        &token);
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          decide_navigation(args);
          return S_OK;
        });
    w->view->add_NavigationStarting(navigation.get(), &token);
    w->view->add_FrameNavigationStarting(navigation.get(), &token);
    w->view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              hand_to_opener(take(uri), true);
              return S_OK;
            })
            .get(),
        &token);
    w->view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                    IID_ICoreWebView2ContentLoadingEventHandler,
                                    [this, weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                      auto w = find_shared(weak);
                                      BackendHost* core = ctx_.core ? ctx_.core() : nullptr;
                                      if (w && core) core->on_page_loaded(w->label);
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
    w->view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                   IID_ICoreWebView2ProcessFailedEventHandler,
                                   [this, weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                     process_failed(weak, args);
                                     return S_OK;
                                   })
                                   .get(),
                               &token);

    hr = w->view->AddScriptToExecuteOnDocumentCreated(
        wide(page_script(w->token)).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, weak](HRESULT hr, LPCWSTR) -> HRESULT {
              auto w = find_shared(weak);
              if (!w) return S_OK;
              if (FAILED(hr))
                return fail(*w, std::string(kUnavailable) + step_failed("AddScriptToExecuteOnDocumentCreated", hr)),
                       S_OK;
              navigate(*w);
              return S_OK;
            })
            .get());
    if (FAILED(hr)) return err(std::string(kUnavailable) + step_failed("AddScriptToExecuteOnDocumentCreated", hr));
    return Unit{};
  }

  // The bridge goes only where our pages are: the main frame of our origin. Document-created
  // scripts run in every frame, so the script itself checks where it is before it installs anything.
  std::string page_script(const std::string& token) const { return webview2_page_script(ctx_.origin, token); }

  void navigate(WindowRec& w) {
    HRESULT hr = w.view->Navigate(w.page.c_str());
    if (FAILED(hr)) return fail(w, std::string(kUnavailable) + step_failed("Navigate", hr));
    w.ready = true;
    // What was asked while the controller was on its way.
    w.controller->put_IsVisible(IsWindowVisible(w.hwnd) ? TRUE : FALSE);
    if (w.focus_pending) {
      w.focus_pending = false;
      w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void fit_controller(WindowRec& w) {
    if (!w.controller) return;
    RECT r;
    GetClientRect(w.hwnd, &r);
    w.controller->put_Bounds(r);
  }

  void serve(const std::weak_ptr<WindowRec>& weak, ICoreWebView2WebResourceRequestedEventArgs* args) {
    auto w = find_shared(weak);
    BackendHost* core = ctx_.core ? ctx_.core() : nullptr;
    if (!w || !core || !environment_) return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    std::string url = take(uri);
    // The filter names our origin only; anything else is not ours to answer.
    if (!is_local(url)) return;
    AssetResponse answer = core->on_asset_request(url);
    std::string headers;
    for (const auto& [name, value] : answer.headers) {
      if (!headers.empty()) headers += "\r\n";
      headers += name + ": " + value;
    }
    static const BYTE kNothing = 0;
    const BYTE* body = answer.body.empty() ? &kNothing : reinterpret_cast<const BYTE*>(answer.body.data());
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(body, static_cast<UINT>(answer.body.size())));
    if (!stream) {
      base::log::error(kTarget, "no memory stream for the answer to {}", url);
      return;
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment_->CreateWebResourceResponse(
        stream.get(), answer.status, wide(reason_phrase(answer.status)).c_str(), wide(headers).c_str(), response.put());
    if (FAILED(hr) || !response) {
      base::log::error(kTarget, "cannot answer {}: {}", url, hresult_text(hr));
      return;
    }
    args->put_Response(response.get());
  }

  void receive(const std::weak_ptr<WindowRec>& weak, ICoreWebView2WebMessageReceivedEventArgs* args) {
    auto w = find_shared(weak);
    if (!w) return;
    LPWSTR source_text = nullptr;
    args->get_Source(&source_text);
    std::string source = take(source_text);
    LPWSTR message_text = nullptr;
    std::string message = SUCCEEDED(args->TryGetWebMessageAsString(&message_text)) ? take(message_text) : std::string();
    // Only our origin's main frame knows the secret; anything else is dropped unanswered, so it
    // cannot settle or disturb the page's own calls.
    if (!is_local(source) || message.size() < w->token.size() || message.compare(0, w->token.size(), w->token) != 0) {
      base::log::warn(kTarget, "dropped a bridge message from outside the application's page");
      return;
    }
    BackendHost* core = ctx_.core ? ctx_.core() : nullptr;
    if (core) core->on_page_message(w->label, source, true, std::string_view(message).substr(w->token.size()));
  }

  void decide_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri_text = nullptr;
    args->get_Uri(&uri_text);
    std::string uri = take(uri_text);
    if (is_local(uri) || uri == "about:blank" || uri == "about:srcdoc") return;
    args->put_Cancel(TRUE);
    // Links the user followed go to the desktop; loads a script or a frame starts stay dropped.
    BOOL by_user = FALSE;
    args->get_IsUserInitiated(&by_user);
    hand_to_opener(uri, by_user != FALSE);
  }

  void hand_to_opener(const std::string& uri, bool by_user) {
    if (by_user && detail::opener_allows(uri) && ctx_.open_url) {
      if (auto r = ctx_.open_url(uri); !r) base::log::warn(kTarget, "cannot open a link: {}", r.error());
    } else {
      base::log::debug(kTarget, "dropped a navigation away from the application's page");
    }
  }

  void process_failed(const std::weak_ptr<WindowRec>& weak, ICoreWebView2ProcessFailedEventArgs* args) {
    auto w = find_shared(weak);
    if (!w) return;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      base::log::warn(kTarget, "the page of window {} ended unexpectedly; loading it again", w->label);
      reload(*w);
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      // A busy machine makes a page miss one beat; reloading then would lose its state for
      // nothing. Only a page still hung at the runtime's next report is loaded again.
      const ULONGLONG now = GetTickCount64();
      if (w->unresponsive_since != 0 && now - w->unresponsive_since <= kUnresponsiveRepeatMs) {
        base::log::warn(kTarget, "the page of window {} is still not responding; loading it again", w->label);
        reload(*w);
      } else {
        base::log::warn(kTarget, "the page of window {} is not responding", w->label);
        w->unresponsive_since = now;
      }
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The web view is gone with its browser process; the next window starts a new one.
      base::log::warn(kTarget, "the web view of window {} ended unexpectedly; the window is closed", w->label);
      if (w->environment == current_environment()) drop_environment();
      close(w->label);
    }
  }

  void reload(WindowRec& w) {
    w.unresponsive_since = 0;
    w.view->Reload();
  }

  // A step of the creation failed: in create itself that is its error, later it goes where the
  // window's builder said, the same text; the half-built window goes so that the next create
  // starts afresh.
  void fail(WindowRec& w, const std::string& reason) {
    auto late = w.on_late_failure;
    const bool in_create = in_create_;
    if (in_create) {
      if (!sync_error_) sync_error_ = reason;
    }
    close(w.label);
    if (in_create) return;
    if (late) {
      late(reason);
    } else {
      base::log::error(kTarget, "Failed to create window: {}", reason);
    }
  }

  void close(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::shared_ptr<WindowRec> w = it->second;
    windows_.erase(it);
    teardown(*w);
    if (w->announced) notify(label, WindowEventKind::Destroyed);
  }

  void teardown(WindowRec& w) {
    w.gone = true;
    w.ready = false;
    if (w.controller) w.controller->Close();
    w.view.reset();
    w.controller.reset();
    if (w.hwnd) {
      SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, 0);
      DestroyWindow(w.hwnd);
      w.hwnd = nullptr;
    }
    if (w.big_icon) DestroyIcon(std::exchange(w.big_icon, nullptr));
    if (w.small_icon) DestroyIcon(std::exchange(w.small_icon, nullptr));
    if (w.background) DeleteObject(std::exchange(w.background, nullptr));
  }

  WindowHostContext ctx_;
  CreateEnvironmentFn create_environment_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Environment5> exit_source_;  // where the exit handler is, while it is
  EventRegistrationToken exited_token_{};
  std::uint64_t environments_made_ = 0;  // the current one's number, while there is one
  bool class_registered_ = false;
  std::map<std::string, std::shared_ptr<WindowRec>> windows_;
  bool in_create_ = false;
  std::optional<std::string> sync_error_;
};

}  // namespace

std::unique_ptr<WindowHost> make_webview2_window_host(WindowHostContext context) {
  return std::make_unique<WebView2Host>(std::move(context));
}

}  // namespace korvel::win32
