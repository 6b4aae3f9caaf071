// A stand-in WebView2 runtime for the host's tests under Wine: a DLL named WebView2Loader.dll
// that exports CreateCoreWebView2EnvironmentWithOptions and hands out environment, controller
// and web-view objects. It runs no pages; it records what the host asks and lets a test raise
// the web view's events (requests, page messages, navigations) through the standin_* exports.
// Completions arrive later on the caller's thread, through its message loop, as the real ones do.
// A whole program, which a test cannot call into, is driven through a folder instead: see
// "driven from outside" below.
#include "webview2_stubs.hpp"

#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace standin {

namespace {

using base::os::wide;

// The host may hand a null string; the record shows it as such.
std::string narrow(const wchar_t* w) { return w ? base::os::narrow(w) : "<null>"; }

LPWSTR co_string(const std::string& s) {
  std::wstring w = wide(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = L'\0';
  return out;
}

// ---- state shared with the test

struct Config {
  HRESULT environment_hr = S_OK;        // returned by CreateCoreWebView2EnvironmentWithOptions
  HRESULT environment_async_hr = S_OK;  // handed to its completion
  HRESULT controller_hr = S_OK;         // handed to the controller's completion
  int process_awareness = -1;           // as Windows would have it; -1: as the system says
};

Config config;
std::string calls;

// ---- driven from outside
// With VARN_STANDIN_WEBVIEW2_DIR naming a folder, every recorded call is also appended to
// calls.txt there, after the time it was made (seconds since 1970, UTC), the page's
// document-created script is written to script.js before its call is recorded, and each file
// that appears in inbox/ is an event raised on the loop thread (see poll_inbox).

const std::wstring& outside_folder() {
  static const std::wstring folder = [] {
    wchar_t buffer[1024];
    DWORD n = GetEnvironmentVariableW(L"VARN_STANDIN_WEBVIEW2_DIR", buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
  }();
  return folder;
}

bool write_file(const std::wstring& path, const std::string& bytes, bool append) {
  HANDLE f = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == bytes.size();
}

std::string now_text() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  // 100 ns units since 1601 to seconds since 1970.
  unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) -
                         116444736000000000ULL;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", t / 10000000ULL, t % 10000000ULL / 10ULL);
  return text;
}

void record(const std::string& line) {
  calls += line + "\n";
  if (!outside_folder().empty()) write_file(outside_folder() + L"\\calls.txt", now_text() + " " + line + "\n", true);
}

void poll_inbox();

// Completions and events run from the thread's message loop, never inside the call that started them.
std::deque<std::function<void()>> queue;
HWND pump_window = nullptr;
constexpr UINT kRun = WM_APP + 7;
constexpr UINT_PTR kInboxTimer = 1;

LRESULT CALLBACK pump_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
    return 0;
  }
  if (message == WM_TIMER && wparam == kInboxTimer) {
    poll_inbox();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The pump lives on the thread that first asks for it: the one that created the environment.
HWND pump() {
  if (!pump_window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = pump_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"standin-webview2-pump";
    RegisterClassW(&wc);
    pump_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
  }
  return pump_window;
}

void later(std::function<void()> task) {
  queue.push_back(std::move(task));
  PostMessageW(pump(), kRun, 0, 0);
}

// ---- DPI awareness, as the runtime checks it
// The browser processes take the awareness the host process has when it creates the
// environment; a controller created on a thread of another awareness fails with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "Initialization failed due to a mismatch in DPI
// awareness". Awareness levels are compared (unaware, system, per-monitor).
// Wine starts every process per-monitor aware and keeps it so, where Windows starts a process
// whose manifest declares nothing unaware until the process sets its awareness. A test says what
// Windows would have (standin_configure "process_awareness"); a thread that set no awareness of
// its own has the process's.

constexpr HRESULT kDpiMismatch = static_cast<HRESULT>(0x8007139F);  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)

int process_awareness() {
  if (config.process_awareness >= 0) return config.process_awareness;
  PROCESS_DPI_AWARENESS a = PROCESS_DPI_UNAWARE;
  if (FAILED(GetProcessDpiAwareness(nullptr, &a))) return -1;
  return static_cast<int>(a);
}

// Wine marks the context a thread had before with 0x80000000 when the thread had none of its own.
bool thread_has_own_awareness() {
  DPI_AWARENESS_CONTEXT before = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE);
  if (!before) return true;
  SetThreadDpiAwarenessContext(before);
  return (reinterpret_cast<ULONG_PTR>(before) & 0x80000000u) == 0;
}

int thread_awareness() {
  if (!thread_has_own_awareness()) return process_awareness();
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
}

int window_awareness(HWND window) {
  DPI_AWARENESS_CONTEXT c = GetWindowDpiAwarenessContext(window);
  return c ? GetAwarenessFromDpiAwarenessContext(c) : -1;
}

std::string awareness_name(int a) {
  switch (a) {
    case DPI_AWARENESS_UNAWARE: return "unaware";
    case DPI_AWARENESS_SYSTEM_AWARE: return "system";
    case DPI_AWARENESS_PER_MONITOR_AWARE: return "per-monitor";
    default: return "invalid";
  }
}

// ---- a COM object over a generated stub base

template <class Stub>
class Object : public Stub {
 public:
  explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::vector<const IID*> iids_;
  ULONG refs_ = 1;
};

template <class I>
struct Ref {
  I* p = nullptr;
  Ref() = default;
  explicit Ref(I* q) : p(q) {
    if (p) p->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p) {}
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    std::swap(p, copy.p);
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
};

// ---- event arguments

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : Object({&IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string("GET");
    return S_OK;
  }

 private:
  std::string uri_;
};

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Object({&IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  std::string body() const {
    std::string out;
    if (!content_.p) return out;
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
    return out;
  }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& headers() const { return headers_; }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_, headers_;
};

class RequestArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::string uri)
      : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new Request(std::move(uri))) {}
  ~RequestArgs() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response) response->AddRef();
    if (response_) response_->Release();
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  Response* response() const { return response_; }

 private:
  Request* request_;
  Response* response_ = nullptr;
};

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::string source_, text_;
};

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::string uri, bool user)
      : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  bool user_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri)
      : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs() : Object({&IID_ICoreWebView2ContentLoadingEventArgs}) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    *error = FALSE;
    return S_OK;
  }
};

// ---- the web view, its settings, the controller and the environment

class Settings final : public Object<StubICoreWebView2Settings> {
 public:
  Settings() : Object({&IID_ICoreWebView2Settings}) {}
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    record("put_AreDevToolsEnabled " + std::to_string(enabled));
    return S_OK;
  }
};

template <class H>
struct Handlers {
  std::map<INT64, Ref<H>> all;
  INT64 next = 1;
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler) return E_INVALIDARG;
    token->value = next++;
    all.emplace(token->value, Ref<H>(handler));
    return S_OK;
  }
  template <class A>
  void raise(ICoreWebView2* sender, A* args) {
    auto copy = all;  // a handler may remove itself
    for (auto& [id, h] : copy) h->Invoke(sender, args);
  }
};

class WebView;
WebView* current_view = nullptr;

class WebView final : public Object<StubICoreWebView2> {
 public:
  WebView() : Object({&IID_ICoreWebView2}) { current_view = this; }
  ~WebView() override {
    if (current_view == this) current_view = nullptr;
    settings_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    filters_.push_back(narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return requested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    return frame_navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return content_loading_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    scripts_.push_back(narrow(script));
    if (!outside_folder().empty()) {
      // Whole before anyone reads it: written aside, then moved in place.
      const std::wstring path = outside_folder() + L"\\script.js";
      if (write_file(path + L".part", scripts_.back(), false))
        MoveFileExW((path + L".part").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    record("AddScriptToExecuteOnDocumentCreated");
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(done);
    later([h] { h->Invoke(S_OK, L"script-1"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("Navigate " + narrow(uri));
    source_ = narrow(uri);
    Ref<WebView> self(this);
    later([self] {
      auto* args = new ContentLoadingArgs;
      self.p->content_loading_.raise(self.p, args);
      args->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    record("Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("PostWebMessageAsJson " + narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record("PostWebMessageAsString " + narrow(text));
    return S_OK;
  }

  // ---- what the test drives
  int request(const std::string& uri, Response** answer) {
    bool filtered = false;
    for (const auto& f : filters_) {
      std::string prefix = f.substr(0, f.find('*'));
      filtered = filtered || (f.find('*') == std::string::npos ? uri == f : uri.rfind(prefix, 0) == 0);
    }
    if (!filtered) return 0;
    auto* args = new RequestArgs(uri);
    requested_.raise(this, args);
    int status = -1;
    if (args->response()) {
      *answer = args->response();
      (*answer)->AddRef();
      status = (*answer)->status();
    }
    args->Release();
    return status;
  }
  void message(const std::string& source, const std::string& text) {
    auto* args = new MessageArgs(source, text);
    messages_.raise(this, args);
    args->Release();
  }
  bool navigation(const std::string& uri, bool user, bool frame) {
    auto* args = new NavigationArgs(uri, user);
    (frame ? frame_navigation_ : navigation_).raise(this, args);
    bool cancelled = args->cancelled();
    args->Release();
    if (!cancelled && !frame) source_ = uri;
    return cancelled;
  }
  bool new_window(const std::string& uri) {
    auto* args = new NewWindowArgs(uri);
    new_window_.raise(this, args);
    bool handled = args->handled();
    args->Release();
    return handled;
  }
  void process_failed(int kind) {
    auto* args = new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
    process_failed_.raise(this, args);
    args->Release();
  }
  void set_source(const std::string& uri) { source_ = uri; }
  const std::string& script() const {
    static const std::string none;
    return scripts_.empty() ? none : scripts_.back();
  }

 private:
  Settings* settings_ = new Settings;
  std::vector<std::string> filters_, scripts_;
  std::string source_ = "about:blank";
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_, frame_navigation_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

int controllers_alive = 0;
HWND last_parent = nullptr;

class Controller final : public Object<StubICoreWebView2Controller2> {
 public:
  explicit Controller(HWND parent)
      : Object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}), parent_(parent), view_(new WebView) {
    ++controllers_alive;
  }
  ~Controller() override {
    if (!closed_) --controllers_alive;
    view_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    record("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom));
    bounds_ = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    *r = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record("put_IsVisible " + std::to_string(visible));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    record("put_DefaultBackgroundColor " + std::to_string(c.R) + " " + std::to_string(c.G) + " " + std::to_string(c.B) +
           " " + std::to_string(c.A));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Close");
    if (!closed_) --controllers_alive;
    closed_ = true;
    return S_OK;
  }

 private:
  HWND parent_;
  WebView* view_;
  RECT bounds_{};
  bool closed_ = false;
};

class BrowserExitArgs final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit BrowserExitArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
      : Object({&IID_ICoreWebView2BrowserProcessExitedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = 4242;
    return S_OK;
  }

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

// ---- runtime updates and the browser process's exit
// An update of the runtime installs a new version and removes the old one's files once nothing
// runs it; an environment made before cannot start a browser process of that version again, so
// its controllers fail. After its browser process has exited, an environment makes no more web
// views either. Environments are numbered as they are made.

// Said by a controller of an environment whose version is gone: its files are not there.
constexpr HRESULT kVersionGone = static_cast<HRESULT>(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
int environments_made = 0;
int stale_up_to = 0;  // environments of this number and below fail their controllers
class Environment;
Environment* newest_environment = nullptr;

class Environment final : public Object<StubICoreWebView2Environment5> {
 public:
  explicit Environment(int browser_awareness)
      : Object({&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5}),
        browser_awareness_(browser_awareness),
        number_(++environments_made) {
    newest_environment = this;
  }
  ~Environment() override {
    if (newest_environment == this) newest_environment = nullptr;
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    record("add_BrowserProcessExited");
    if (!h) return E_INVALIDARG;
    t->value = next_token_++;
    exited_.emplace(t->value, Ref<ICoreWebView2BrowserProcessExitedEventHandler>(h));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override {
    record("remove_BrowserProcessExited");
    exited_.erase(t.value);
    return S_OK;
  }
  // The browser process ended: every web view of it is gone, and so is the environment's use.
  void browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    stale_up_to = std::max(stale_up_to, number_);
    Ref<Environment> self(this);  // a handler may release the host's reference
    auto* args = new BrowserExitArgs(kind);
    auto copy = exited_;
    for (auto& [id, h] : copy) h->Invoke(this, args);
    args->Release();
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    record("CreateCoreWebView2Controller");
    last_parent = parent;
    const int thread = thread_awareness(), window = window_awareness(parent);
    record("DpiAwareness controller thread=" + awareness_name(thread) + " window=" + awareness_name(window) +
           " browser=" + awareness_name(browser_awareness_));
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(done);
    HRESULT hr = config.controller_hr;
    if (number_ <= stale_up_to) hr = kVersionGone;
    if (thread != browser_awareness_) hr = kDpiMismatch;
    later([h, parent, hr] {
      if (FAILED(hr)) {
        h->Invoke(hr, nullptr);
        return;
      }
      auto* controller = new Controller(parent);
      h->Invoke(S_OK, controller);
      controller->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }

 private:
  int browser_awareness_;
  int number_;
  std::map<INT64, Ref<ICoreWebView2BrowserProcessExitedEventHandler>> exited_;
  INT64 next_token_ = 1;
};

// The last request's answer, for the test to read.
std::string answer_headers, answer_body, answer_reason;

std::string read_file(const std::wstring& path, bool* ok) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *ok = f != INVALID_HANDLE_VALUE;
  if (!*ok) return out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(f);
  return out;
}

// The inbox holds one event per file, taken in the order of the file names once a web view is
// there; a file is written under a name ending in ".part" and renamed when complete. Its first
// line says what happens:
//   message main|frame SOURCE   the rest of the file is a web message that the document SOURCE
//                               posted, from the page's main frame or from a sub-frame
//                               (WebView2 hands both to the web view's WebMessageReceived)
//   request URI                 the page asks for URI; the answer's status, content type and
//                               size are recorded
void poll_inbox() {
  if (!current_view) return;
  const std::wstring inbox = outside_folder() + L"\\inbox\\";
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((inbox + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, L".part") == 0) continue;
    names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    bool ok = false;
    std::string content = read_file(inbox + name, &ok);
    if (!ok) continue;  // not there any more, or still held: the next tick
    DeleteFileW((inbox + name).c_str());
    std::size_t end = content.find('\n');
    std::string head = content.substr(0, end),
                rest = end == std::string::npos ? std::string() : content.substr(end + 1);
    if (head.rfind("message main ", 0) == 0 || head.rfind("message frame ", 0) == 0) {
      bool main_frame = head.rfind("message main ", 0) == 0;
      std::string source = head.substr(main_frame ? 13 : 14);
      record(std::string("WebMessageReceived ") + (main_frame ? "main " : "frame ") + source);
      Ref<WebView> view(current_view);  // its handlers may close the window
      view->message(source, rest);
    } else if (head.rfind("request ", 0) == 0) {
      std::string uri = head.substr(8);
      Response* response = nullptr;
      Ref<WebView> view(current_view);
      int status = view->request(uri, &response);
      std::string type = "-", size = "0";
      if (response) {
        const std::string& headers = response->headers();
        std::size_t at = headers.find("Content-Type: ");
        if (at != std::string::npos) type = headers.substr(at + 14, headers.find("\r\n", at) - at - 14);
        size = std::to_string(response->body().size());
        response->Release();
      }
      record("WebResourceRequested " + uri + " -> " + std::to_string(status) + " " + type + " " + size);
    } else {
      record("inbox: not understood: " + narrow(name.c_str()));
    }
    if (!current_view) return;  // the window went with that event
  }
}

}  // namespace

}  // namespace standin

using namespace standin;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  record("CreateCoreWebView2EnvironmentWithOptions " + narrow(browser_folder) + " " + narrow(user_data_folder));
  if (FAILED(config.environment_hr)) return config.environment_hr;
  if (!done) return E_POINTER;
  // Events from outside arrive on this thread, the loop thread, as the real runtime's do.
  if (!outside_folder().empty()) SetTimer(pump(), kInboxTimer, 50, nullptr);
  const int browser = process_awareness();
  record("DpiAwareness environment thread=" + awareness_name(thread_awareness()) +
         " process=" + awareness_name(browser));
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(done);
  HRESULT hr = config.environment_async_hr;
  later([h, hr, browser] {
    if (FAILED(hr)) {
      h->Invoke(hr, nullptr);
      return;
    }
    auto* environment = new Environment(browser);
    h->Invoke(S_OK, environment);
    environment->Release();
  });
  return S_OK;
}

// ---- the test's side

__declspec(dllexport) void standin_configure(const char* key, long value) {
  std::string k = key;
  if (k == "environment_hr") config.environment_hr = static_cast<HRESULT>(value);
  if (k == "environment_async_hr") config.environment_async_hr = static_cast<HRESULT>(value);
  if (k == "controller_hr") config.controller_hr = static_cast<HRESULT>(value);
  if (k == "process_awareness") config.process_awareness = static_cast<int>(value);
}

// Every call recorded so far, one per line.
__declspec(dllexport) const char* standin_calls() { return calls.c_str(); }

// The page's last document-created script; empty without a web view.
__declspec(dllexport) const char* standin_script() { return current_view ? current_view->script().c_str() : ""; }

__declspec(dllexport) int standin_controllers_alive() { return controllers_alive; }
__declspec(dllexport) HWND standin_parent() { return last_parent; }

// A request of the page: 0 when no filter takes it, -1 when the host set no response, else the
// status, with the answer's headers and body kept for standin_answer.
__declspec(dllexport) int standin_request(const char* uri) {
  answer_headers.clear();
  answer_body.clear();
  answer_reason.clear();
  if (!current_view) return 0;
  Response* response = nullptr;
  int status = current_view->request(uri, &response);
  if (response) {
    answer_headers = response->headers();
    answer_body = response->body();
    answer_reason = response->reason();
    response->Release();
  }
  return status;
}

// "headers", "body" or "reason" of the last answer.
__declspec(dllexport) const char* standin_answer(const char* part, int* size) {
  const std::string& s = std::string(part) == "body"     ? answer_body
                         : std::string(part) == "reason" ? answer_reason
                                                         : answer_headers;
  if (size) *size = static_cast<int>(s.size());
  return s.c_str();
}

__declspec(dllexport) void standin_message(const char* source, const char* text) {
  if (current_view) current_view->message(source, text);
}

// Returns 1 when the host cancelled it.
__declspec(dllexport) int standin_navigation(const char* uri, int by_user, int frame) {
  return current_view && current_view->navigation(uri, by_user != 0, frame != 0) ? 1 : 0;
}

// Returns 1 when the host handled it.
__declspec(dllexport) int standin_new_window(const char* uri) {
  return current_view && current_view->new_window(uri) ? 1 : 0;
}

__declspec(dllexport) void standin_process_failed(int kind) {
  if (current_view) current_view->process_failed(kind);
}

// The runtime was updated: the environments made so far fail their next controllers.
__declspec(dllexport) void standin_runtime_updated() {
  record("runtime updated");
  stale_up_to = environments_made;
}

// The newest environment's browser process ended (0: normally, 1: failed), as
// BrowserProcessExited reports it.
__declspec(dllexport) void standin_browser_process_exited(int kind) {
  if (newest_environment) newest_environment->browser_exited(static_cast<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>(kind));
}

__declspec(dllexport) void standin_set_source(const char* uri) {
  if (current_view) current_view->set_source(uri);
}

}  // extern "C"
