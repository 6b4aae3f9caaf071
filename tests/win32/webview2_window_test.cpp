// The program's main window on the Win32 backend under Wine, with the stand-in WebView2 runtime
// (korvel/tests/win32/standin_webview2.cpp) beside this test in place of the genuine loader: the
// window, the page's navigation and requests, the bridge, navigations away, closing, resizing,
// and the tray-only fallback when the loader, the runtime or the controller fails.
#include "app/lib.hpp"
#include "app/main_window.hpp"
#include "base/logging/service.hpp"
#include "base/os/platform/os_error_windows.hpp"
#include "base/os/platform/text_windows.hpp"
#include "config/identity.hpp"

#include <korvel/win32.hpp>

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <WebView2.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#ifdef VARN_TEST_FIXTURE_ASSETS
#include "korvel_fixture_assets.hpp"
#endif

namespace varn {

using base::Result;
using base::Unit;

namespace {

using base::os::narrow;
using base::os::wide;

std::string own_folder() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  std::wstring path(buffer, n);
  return narrow(path.substr(0, path.find_last_of(L"\\/")));
}

// Runs the thread's messages (the backend's tasks, the stand-in's completions, the window's
// messages) until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, int ms = 10000) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// The host's top-level windows in this process (tests running side by side share Wine's desktop).
std::size_t windows_of_ours() {
  std::size_t n = 0;
  EnumWindows(
      [](HWND w, LPARAM count) -> BOOL {
        DWORD pid = 0;
        wchar_t name[64] = {};
        GetWindowThreadProcessId(w, &pid);
        GetClassNameW(w, name, 64);
        if (pid == GetCurrentProcessId() && std::wstring(name) == L"korvel-win32-webview")
          ++*reinterpret_cast<std::size_t*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

// The stand-in, loaded from beside this test (where the host looks for it too).
struct StandIn {
  HMODULE module = LoadLibraryW(wide(own_folder() + "\\WebView2Loader.dll").c_str());
  template <class F>
  F fn(const char* name) const {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!f) ADD_FAILURE() << "the stand-in has no " << name;
    return f;
  }
  std::string calls() const { return fn<const char* (*)()>("standin_calls")(); }
  std::size_t count(const std::string& line_start) const {
    std::istringstream in(calls());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(line_start, 0) == 0;
    return n;
  }
  std::vector<std::string> lines(const std::string& line_start) const {
    std::istringstream in(calls());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(line_start, 0) == 0) out.push_back(line);
    return out;
  }
  void configure(const char* key, long value) const {
    fn<void (*)(const char*, long)>("standin_configure")(key, value);
  }
  HWND parent() const { return fn<HWND (*)()>("standin_parent")(); }
  std::string script() const { return fn<const char* (*)()>("standin_script")(); }
  int controllers() const { return fn<int (*)()>("standin_controllers_alive")(); }
  void message(const std::string& source, const std::string& text) const {
    fn<void (*)(const char*, const char*)>("standin_message")(source.c_str(), text.c_str());
  }
  bool navigation(const std::string& uri, bool by_user, bool frame) const {
    return fn<int (*)(const char*, int, int)>("standin_navigation")(uri.c_str(), by_user, frame) != 0;
  }
  bool new_window(const std::string& uri) const {
    return fn<int (*)(const char*)>("standin_new_window")(uri.c_str()) != 0;
  }
  void set_source(const std::string& uri) const { fn<void (*)(const char*)>("standin_set_source")(uri.c_str()); }
  void process_failed(int kind) const { fn<void (*)(int)>("standin_process_failed")(kind); }
  void runtime_updated() const { fn<void (*)()>("standin_runtime_updated")(); }
  void browser_process_exited(int kind) const { fn<void (*)(int)>("standin_browser_process_exited")(kind); }
  struct Answer {
    int status;
    std::string reason, headers, body;
  };
  Answer request(const std::string& uri) const {
    Answer a{fn<int (*)(const char*)>("standin_request")(uri.c_str()), {}, {}, {}};
    auto part = [&](const char* which) {
      int size = 0;
      const char* p = fn<const char* (*)(const char*, int*)>("standin_answer")(which, &size);
      return std::string(p, static_cast<std::size_t>(size));
    };
    a.reason = part("reason");
    a.headers = part("headers");
    a.body = part("body");
    return a;
  }
};

// Every log record of the process, as "LEVEL target message".
std::mutex log_mutex;
std::vector<std::string> log_lines;
const char* record_level(base::log::Level level) {
  switch (level) {
    case base::log::Level::Error: return "ERROR";
    case base::log::Level::Warn: return "WARN";
    case base::log::Level::Info: return "INFO";
    case base::log::Level::Debug: return "DEBUG";
    default: return "TRACE";
  }
}
std::vector<std::string> logged(const std::string& part) {
  std::lock_guard lock(log_mutex);
  std::vector<std::string> out;
  for (const auto& l : log_lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The program assembled on the Win32 backend (no setup step, no log file) with an asset table.
struct Program {
  std::vector<std::string> opened;
  std::shared_ptr<korvel::Backend> backend;
  std::optional<korvel::App> app;
  korvel::AppHandle handle;

  explicit Program(korvel::AssetTable assets, korvel::Win32BackendOptions options = {}) {
    static std::once_flag sink;
    std::call_once(sink, [] {
      base::log::add_sink([](base::log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(log_mutex);
        log_lines.push_back(std::string(record_level(level)) + " " + std::string(target) + " " + std::string(message));
      });
    });
    options.app_user_model_id = "com.plovanti.client";
    // Windows, unlike Wine, starts this process unaware (its manifest declares nothing) and
    // keeps what the process sets first; the stand-in is told so, the system asked as well.
    StandIn standin;
    if (standin.module) {
      standin.configure("process_awareness", DPI_AWARENESS_UNAWARE);
      options.make_dpi_aware = [standin] {
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        standin.configure("process_awareness", DPI_AWARENESS_PER_MONITOR_AWARE);
      };
    }
    options.launch_uri = [this](const std::string& url) -> Result<Unit> {
      opened.push_back(url);
      return Unit{};
    };
    backend = korvel::make_win32_backend(std::move(options));
    auto builder = make_builder(StartDeps{backend,
                                          [] { return Result<Unit>(Unit{}); },
                                          [](const korvel::AppHandle&) { return Result<Unit>(Unit{}); },
                                          {.platform{.runtime = &base::TaskRuntime::global()}}});
    auto context = config::build_app_context(std::move(assets));
    // The single-instance guard goes by the identifier: test processes running side by side in
    // one Wine prefix must not take each other for a second launch (which ends the process).
    context.config.identifier = "com.example.webview2-window-" + std::to_string(GetCurrentProcessId());
    auto built = builder.build(std::move(context));
    app.emplace(std::move(built).value());
    handle = app->handle();
    app->start(on_run_event);
  }
};

korvel::AssetTable fixture_assets() {
#ifdef VARN_TEST_FIXTURE_ASSETS
  return korvel_fixture_assets();
#else
  return {};
#endif
}

constexpr const char* kPage = "http://korvel.localhost/index.html";

// The window is up and the page navigated; returns its top-level window.
HWND open_window(Program& p, const StandIn& s) {
  show_main_window(p.handle);
  EXPECT_TRUE(pump_until([&] { return s.count("Navigate ") > 0; })) << s.calls();
  return s.parent();
}

std::string exact_failure_line(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

std::string token_of(const std::string& script) {
  std::smatch m;
  if (!std::regex_search(script, m,
                         std::regex("\\(\"http://korvel\\.localhost\",\"([0-9a-f]{32})\",function\\(send\\)\\{")))
    return {};
  return m[1];
}

TEST(WebView2Window, OpensATopLevelWindowAndNavigatesOnlyAfterTheOriginIsServed) {
  StandIn s;
  Program p(fixture_assets());
  HWND w = open_window(p, s);
  ASSERT_TRUE(IsWindow(w));

  wchar_t title[64] = {};
  GetWindowTextW(w, title, 64);
  EXPECT_EQ(narrow(title), "plovanti Varn");
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right - client.left, MulDiv(800, static_cast<int>(GetDpiForWindow(w)), 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(600, static_cast<int>(GetDpiForWindow(w)), 96));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetAncestor(w, GA_ROOT), w);
  EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_TRUE(p.handle.get_webview_window("main"));

  // The installed runtime (no browser folder of our own) and the per-user data folder.
  PWSTR local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const std::string data = narrow(local) + "\\com.plovanti.client\\EBWebView";
  CoTaskMemFree(local);
  EXPECT_EQ(s.lines("CreateCoreWebView2EnvironmentWithOptions"),
            std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions <null> " + data});
  DWORD attributes = GetFileAttributesW(wide(data).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << data;

  // The order matters: a request the filter missed would go to port 80 of this machine.
  const std::string calls = s.calls();
  const auto at = [&](const std::string& line) { return calls.find(line + "\n"); };
  ASSERT_NE(at("AddWebResourceRequestedFilter http://korvel.localhost/* 0"), std::string::npos) << calls;
  ASSERT_NE(at(std::string("Navigate ") + kPage), std::string::npos) << calls;
  EXPECT_LT(at("AddWebResourceRequestedFilter http://korvel.localhost/* 0"), at(std::string("Navigate ") + kPage));
  EXPECT_LT(at("AddScriptToExecuteOnDocumentCreated"), at(std::string("Navigate ") + kPage));
  EXPECT_EQ(s.count("AddWebResourceRequestedFilter"), 1u);
  EXPECT_NE(at("put_DefaultBackgroundColor 245 246 253 255"), std::string::npos) << calls;
  EXPECT_NE(at("put_AreDevToolsEnabled 0"), std::string::npos) << calls;
  EXPECT_NE(at("put_Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom)),
            std::string::npos)
      << calls;
  EXPECT_EQ(s.count("Navigate "), 1u);

  // Other origins never reach the asset table.
  EXPECT_EQ(s.request("http://korvel.localhost.example/index.html").status, 0);
  EXPECT_EQ(s.request("http://other.localhost/index.html").status, 0);
}

TEST(WebView2Window, AnswersTheOriginFromTheAssetTableWithItsHeaders) {
#ifndef VARN_TEST_FIXTURE_ASSETS
  GTEST_SKIP() << "this build has no asset table to serve";
#else
  StandIn s;
  Program p(fixture_assets());
  open_window(p, s);
  struct Case {
    const char* url;
    int status;
    const char* type;
    const char* body_start;  // empty: the index page
  } cases[] = {
      {"http://korvel.localhost/index.html", 200, "text/html", ""},
      {"http://korvel.localhost/dashboard/settings?tab=1", 200, "text/html", ""},  // a router address
      {"http://korvel.localhost/missing.js", 200, "text/html", ""},
      {"http://korvel.localhost/styles-XYZ.css", 200, "text/css", ""},
  };
  // The page as the core serves it (text, with invalid UTF-8 replaced), relayed unchanged.
  const std::string index = korvel::serve_asset(fixture_assets(), kPage, "http://korvel.localhost").body;
  ASSERT_NE(index.find("index"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = s.request(c.url);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reason, "OK");
    EXPECT_EQ(a.headers,
              std::string("Access-Control-Allow-Origin: http://korvel.localhost\r\nContent-Type: ") + c.type);
    if (std::string(c.type) == "text/html") {
      EXPECT_EQ(a.body, index);
    }
    EXPECT_EQ(a.headers.find("Content-Encoding"), std::string::npos);
  }
  EXPECT_EQ(s.request("http://korvel.localhost/styles-XYZ.css").body, *fixture_assets().get("/styles-XYZ.css"));
#endif
}

TEST(WebView2Window, AnswersWith500WhenNotEvenTheIndexPageIsThere) {
  StandIn s;
  // A damaged stream counts as absent, so the whole fallback chain fails.
  static constexpr std::uint8_t kDamaged[] = {0xff, 0xff, 0xff};
  static const korvel::AssetEntry kEntries[] = {{"/index.html", kDamaged}};
  Program p{korvel::AssetTable(kEntries)};
  open_window(p, s);
  auto a = s.request("http://korvel.localhost/dashboard");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.reason, "Internal Server Error");
  EXPECT_EQ(a.headers, "Access-Control-Allow-Origin: http://korvel.localhost\r\nContent-Type: text/plain");
  EXPECT_EQ(a.body, "asset not found: dashboard");
}

TEST(WebView2Window, PageMessagesOfOurMainFrameReachTheDispatcherAndAnswersComeBackInOrder) {
  StandIn s;
  Program p(fixture_assets());
  open_window(p, s);
  const std::string script = s.script();
  const std::string token = token_of(script);
  ASSERT_FALSE(token.empty()) << script;
  // Document-created scripts run in every frame: the guard around the bridge installs nothing
  // outside our top frame (korvel_bridge_script runs it in each kind of frame).
  EXPECT_EQ(script, korvel::webview2_page_script("http://korvel.localhost", token));
  EXPECT_NE(script.find("__KORVEL_INTERNALS__"), std::string::npos);

  s.message(kPage, token + R"({"id":1,"cmd":"get_detected_office","args":{}})");
  s.message(kPage, token + R"({"id":2,"cmd":"no_such_command","args":{}})");
  s.message("http://korvel.localhost/dashboard", token + R"({"id":3,"cmd":"get_activity_log","args":{}})");
  ASSERT_TRUE(pump_until([&] { return s.count("PostWebMessageAsJson ") >= 3; })) << s.calls();
  auto posted = s.lines("PostWebMessageAsJson ");
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], R"(PostWebMessageAsJson {"kind":"reply","id":1,"ok":true,"value":null})");
  EXPECT_NE(posted[1].find(R"("id":2,"ok":false)"), std::string::npos) << posted[1];
  EXPECT_EQ(posted[2], R"(PostWebMessageAsJson {"kind":"reply","id":3,"ok":true,"value":[]})");
  EXPECT_EQ(s.count("PostWebMessageAsString "), 0u);  // one channel only
}

TEST(WebView2Window, MessagesFromAnotherOriginOrASubFrameAreRefusedUnanswered) {
  StandIn s;
  Program p(fixture_assets());
  open_window(p, s);
  const std::string token = token_of(s.script());
  ASSERT_FALSE(token.empty());
  const std::string call = R"({"id":7,"cmd":"get_detected_office","args":{}})";
  struct Case {
    const char* why;
    std::string source, text;
  } cases[] = {
      {"a foreign page that learnt the secret", "https://evil.example/", token + call},
      {"a look-alike host", "http://korvel.localhost.evil.example/", token + call},
      {"a sub-frame of ours (no secret there)", "http://korvel.localhost/frame.html", call},
      {"a wrong secret", kPage, std::string(32, '0') + call},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto before = logged("dropped a bridge message from outside the application's page").size();
    s.message(c.source, c.text);
    pump_for(50);
    EXPECT_EQ(logged("dropped a bridge message from outside the application's page").size(), before + 1);
  }
  EXPECT_EQ(s.count("PostWebMessageAsJson "), 0u) << s.calls();

  // Nothing goes to a page of another origin in the window either.
  s.set_source("https://evil.example/");
  p.backend->send_to_page("main", R"({"kind":"event"})");
  EXPECT_EQ(s.count("PostWebMessageAsJson "), 0u);
  s.set_source(kPage);
  p.backend->send_to_page("main", R"({"kind":"event"})");
  EXPECT_EQ(s.lines("PostWebMessageAsJson "), std::vector<std::string>{R"(PostWebMessageAsJson {"kind":"event"})"});
}

TEST(WebView2Window, NavigationsAwayAreCancelledAndTheUsersLinksGoToTheOpener) {
  StandIn s;
  Program p(fixture_assets());
  open_window(p, s);
  struct Case {
    const char* uri;
    bool by_user, frame;
    bool cancelled;
    bool opened;
  } cases[] = {
      {"http://korvel.localhost/dashboard", true, false, false, false},
      {"about:blank", false, true, false, false},
      {"https://service.example/help", true, false, true, true},
      {"https://tracker.example/", false, false, true, false},  // a script's, not the user's
      {"https://ads.example/frame", true, true, true, true},
      {"file:///C:/windows/win.ini", true, false, true, false},  // not a kind the opener takes
      {"http://korvel.localhost.example/", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    p.opened.clear();
    EXPECT_EQ(s.navigation(c.uri, c.by_user, c.frame), c.cancelled);
    EXPECT_EQ(p.opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
  }
  // A new window is never made; the link goes to the opener when its kind allows it.
  p.opened.clear();
  EXPECT_TRUE(s.new_window("https://service.example/terms"));
  EXPECT_TRUE(s.new_window("javascript:alert(1)"));
  EXPECT_EQ(p.opened, std::vector<std::string>{"https://service.example/terms"});
  EXPECT_EQ(s.count("CreateCoreWebView2Controller"), 1u);
}

TEST(WebView2Window, CloseHidesResizeKeepsTheBoundsAndShowingAgainReusesTheWindow) {
  StandIn s;
  Program p(fixture_assets());
  HWND w = open_window(p, s);
  ASSERT_TRUE(IsWindow(w));

  // Resizing keeps the web view over the whole client area.
  SetWindowPos(w, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  pump_for(50);
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(s.lines("put_Bounds ").back(),
            "put_Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));

  // Moved to a monitor of another scale: the window takes the size the system suggests.
  RECT suggested{40, 30, 40 + 900, 30 + 700};
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  pump_for(50);
  RECT now{};
  GetWindowRect(w, &now);
  EXPECT_EQ(now.right - now.left, 900);
  EXPECT_EQ(now.bottom - now.top, 700);
  GetClientRect(w, &client);
  EXPECT_EQ(s.lines("put_Bounds ").back(),
            "put_Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));

  // The close button: the program prevents the close and hides the window.
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(w); }));
  pump_for(50);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(s.lines("put_IsVisible ").back(), "put_IsVisible 0") << s.calls();
  EXPECT_EQ(s.controllers(), 1);
  EXPECT_TRUE(p.handle.get_webview_window("main"));

  // A second show brings the same window back, focused, without a new web view or a reload.
  const auto focus_before = s.count("MoveFocus ");
  show_main_window(p.handle);
  show_main_window(p.handle);
  pump_for(50);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(s.lines("put_IsVisible ").back(), "put_IsVisible 1");
  EXPECT_GT(s.count("MoveFocus "), focus_before);
  EXPECT_EQ(s.count("CreateCoreWebView2Controller"), 1u);
  EXPECT_EQ(s.count("Navigate "), 1u);
  EXPECT_EQ(windows_of_ours(), 1u);
  EXPECT_TRUE(logged("Failed to create window").empty());
}

TEST(WebView2Window, WhatIsAskedWhileTheWebViewIsOnItsWayIsAppliedWhenItIsReady) {
  StandIn s;
  Program p(fixture_assets());
  show_main_window(p.handle);  // returns before the environment and the controller are there
  ASSERT_EQ(s.count("CreateCoreWebView2Controller"), 0u);
  hide_main_window(p.handle);
  p.backend->send_to_page("main", R"({"kind":"event"})");  // no page yet: nothing to deliver to
  ASSERT_TRUE(pump_until([&] { return s.count("Navigate ") > 0; })) << s.calls();
  HWND w = s.parent();
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(s.lines("put_IsVisible ").back(), "put_IsVisible 0");
  EXPECT_EQ(s.count("PostWebMessageAsJson "), 0u);

  // Shown and focused while hidden: the web view gets both.
  show_main_window(p.handle);
  pump_for(50);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(s.lines("put_IsVisible ").back(), "put_IsVisible 1");
  EXPECT_GE(s.count("MoveFocus "), 2u);  // the creation's pending focus, then this one
  EXPECT_EQ(s.count("CreateCoreWebView2Controller"), 1u);
}

TEST(WebView2Window, AnExitedRendererReloadsThePageAnUnresponsiveOneOnlyWhenTheReportRepeats) {
  constexpr int kExited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  constexpr int kUnresponsive = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  struct Case {
    const char* why;
    std::vector<int> reports;
    std::size_t reloads;
  } cases[] = {
      {"the renderer exited", {kExited}, 1},
      {"one missed beat", {kUnresponsive}, 0},
      {"still hung at the next report", {kUnresponsive, kUnresponsive}, 1},
      {"hung on after the reload: counted afresh", {kUnresponsive, kUnresponsive, kUnresponsive}, 1},
      {"an exit after a missed beat", {kUnresponsive, kExited}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn s;
    Program p(fixture_assets());
    open_window(p, s);
    const auto before = s.count("Reload");
    for (int kind : c.reports) s.process_failed(kind);
    EXPECT_EQ(s.count("Reload") - before, c.reloads);
    EXPECT_TRUE(p.handle.get_webview_window("main"));
  }
  EXPECT_FALSE(logged("the page of window main ended unexpectedly; loading it again").empty());
  EXPECT_FALSE(logged("the page of window main is not responding").empty());
  EXPECT_FALSE(logged("the page of window main is still not responding; loading it again").empty());
}

// The browser processes take the process's awareness; a controller made on a thread switched to
// another one fails as the runtime does (0x8007139F), and the program stays tray-only. With the
// thread alone switched around the window and the controller, and the process left unaware, this
// is the line the first test gets instead of its window.
TEST(WebView2Window, TheWebViewIsMadeAtTheProcessesPerMonitorAwareness) {
  StandIn s;
  Program p(fixture_assets());
  open_window(p, s);
  EXPECT_EQ(
      s.lines("DpiAwareness "),
      (std::vector<std::string>{"DpiAwareness environment thread=per-monitor process=per-monitor",
                                "DpiAwareness controller thread=per-monitor window=per-monitor browser=per-monitor"}))
      << s.calls();
  EXPECT_TRUE(p.handle.get_webview_window("main"));
  EXPECT_TRUE(logged("Failed to create window").empty());
}

TEST(WebView2Window, TheStandInRefusesAControllerOfAnotherAwarenessAsTheRuntimeDoes) {
  StandIn s;
  Program p(fixture_assets());
  const auto before = logged("Failed to create window: ").size();
  // This thread unaware while the process is per-monitor aware: the window and the controller's
  // creation are of another awareness than the browser processes.
  DPI_AWARENESS_CONTEXT old = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE);
  ASSERT_NE(old, nullptr);
  show_main_window(p.handle);
  const bool failed = pump_until([&] { return logged("Failed to create window: ").size() > before; });
  SetThreadDpiAwarenessContext(old);
  ASSERT_TRUE(failed) << s.calls();
  EXPECT_EQ(exact_failure_line(logged("Failed to create window: ")),
            "ERROR korvel_app_lib::tray Failed to create window: the web view is not available: "
            "CreateCoreWebView2Controller failed: " +
                base::os::hresult_text(static_cast<std::int32_t>(0x8007139F)));
  EXPECT_FALSE(p.handle.get_webview_window("main"));
  EXPECT_EQ(windows_of_ours(), 0u);
}

TEST(WebView2Window, WithoutTheLoaderOrTheRuntimeTheProgramStaysTrayOnlyAndTriesAgain) {
  struct Case {
    const char* why;
    std::string loader;
    std::string line_start, line_end;
  } cases[] = {
      {"the loader missing", own_folder() + "\\absent\\WebView2Loader.dll",
       "ERROR korvel_app_lib::tray Failed to create window: the web view is not available: cannot load " +
           own_folder() + "\\absent\\WebView2Loader.dll: ",
       " (os error 126)"},
      // The genuine loader, on a machine without the runtime.
      {"the runtime missing", own_folder() + "\\genuine\\WebView2Loader.dll",
       "ERROR korvel_app_lib::tray Failed to create window: the web view is not available: the WebView2 runtime is not "
       "installed (CreateCoreWebView2EnvironmentWithOptions failed: ",
       " (0x80070002))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    korvel::Win32BackendOptions options;
    options.webview2_loader = c.loader;
    Program p(korvel::AssetTable{}, options);
    const auto before = logged("Failed to create window: ").size();
    show_main_window(p.handle);
    pump_for(100);
    auto lines = logged("Failed to create window: ");
    ASSERT_EQ(lines.size(), before + 1) << ::testing::PrintToString(lines);
    const std::string line = lines.back();
    EXPECT_EQ(line.rfind(c.line_start, 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(c.line_end)) << line;
    EXPECT_FALSE(p.handle.get_webview_window("main"));
    EXPECT_EQ(windows_of_ours(), 0u);
    show_main_window(p.handle);  // the next request tries again
    EXPECT_EQ(logged("Failed to create window: ").size(), before + 2);
  }
}

TEST(WebView2Window, AFailedControllerLeavesNoWindowAndTheNextShowStartsAfresh) {
  StandIn s;
  s.configure("controller_hr", static_cast<long>(E_FAIL));
  Program p(fixture_assets());
  show_main_window(p.handle);
  // The controller's completion comes after the build returned: the same line under the same
  // target as a failure the build itself returns, then no window.
  ASSERT_TRUE(pump_until([&] { return !logged("Failed to create window: ").empty(); })) << s.calls();
  const std::string line = exact_failure_line(logged("Failed to create window: "));
  EXPECT_EQ(line.rfind("ERROR korvel_app_lib::tray Failed to create window: the web view is not available: "
                       "CreateCoreWebView2Controller failed: ",
                       0),
            0u)
      << line;
  EXPECT_TRUE(line.ends_with(" (0x80004005)")) << line;
  pump_for(50);
  EXPECT_FALSE(p.handle.get_webview_window("main"));
  EXPECT_EQ(windows_of_ours(), 0u);
  EXPECT_FALSE(IsWindow(s.parent()));

  s.configure("controller_hr", S_OK);
  show_main_window(p.handle);
  ASSERT_TRUE(pump_until([&] { return s.count("Navigate ") == 1; })) << s.calls();
  EXPECT_EQ(s.count("CreateCoreWebView2Controller"), 2u);
  // A failed controller may mean a runtime whose version is gone: the environment is made anew.
  EXPECT_EQ(s.count("CreateCoreWebView2EnvironmentWithOptions"), 2u);
  EXPECT_TRUE(p.handle.get_webview_window("main"));
  EXPECT_TRUE(IsWindowVisible(s.parent()));
}

// After a runtime update an environment made before fails its controllers, and after its
// browser process ended it makes no web views at all: either way the next "show" makes a new
// environment and gets its window, and the old one's exit handler is taken off.
TEST(WebView2Window, AfterARuntimeUpdateOrTheBrowsersExitTheNextShowMakesANewEnvironment) {
  struct Case {
    const char* why;
    bool update;  // else the browser process exits
    int exit_kind;
  } cases[] = {{"the runtime updated while no window was open", true, 0},
               {"the browser process ended normally", false, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL},
               {"the browser process failed", false, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn s;
    Program p(fixture_assets());
    const std::size_t environments = s.count("CreateCoreWebView2EnvironmentWithOptions");
    const std::size_t navigations = s.count("Navigate ");
    const std::size_t failures = logged("Failed to create window: ").size();
    const std::size_t removed = s.count("remove_BrowserProcessExited");
    if (c.update) {
      // A window of its own that may really close, so the environment outlives its only web view.
      auto other = korvel::WebviewWindowBuilder(p.handle, "other", "index.html").visible(true).build();
      ASSERT_TRUE(other) << other.error();
      ASSERT_TRUE(pump_until([&] { return s.count("Navigate ") == navigations + 1; })) << s.calls();
      PostMessageW(s.parent(), WM_CLOSE, 0, 0);
      ASSERT_TRUE(pump_until([&] { return !p.handle.get_webview_window("other"); }));
      s.runtime_updated();
      show_main_window(p.handle);
      ASSERT_TRUE(pump_until([&] { return logged("Failed to create window: ").size() > failures; })) << s.calls();
      EXPECT_TRUE(exact_failure_line(logged("Failed to create window: "))
                      .ends_with("CreateCoreWebView2Controller failed: " +
                                 base::os::hresult_text(static_cast<std::int32_t>(0x80070002))));
      EXPECT_FALSE(p.handle.get_webview_window("main"));
    } else {
      open_window(p, s);
      ASSERT_TRUE(p.handle.get_webview_window("main"));
      s.browser_process_exited(c.exit_kind);
      pump_for(20);
      EXPECT_FALSE(p.handle.get_webview_window("main"));  // its web view went with the process
      EXPECT_EQ(windows_of_ours(), 0u);
    }
    EXPECT_EQ(s.count("remove_BrowserProcessExited"), removed + 1);
    const std::size_t before = s.count("Navigate ");
    show_main_window(p.handle);
    ASSERT_TRUE(pump_until([&] { return s.count("Navigate ") == before + 1; })) << s.calls();
    EXPECT_EQ(s.count("CreateCoreWebView2EnvironmentWithOptions"), environments + 2);
    EXPECT_TRUE(p.handle.get_webview_window("main"));
    EXPECT_TRUE(IsWindowVisible(s.parent()));
  }
}

// Run by webview2_window_screen_test.sh under Wine's X11 driver: opens the window, says so
// with a file "ready" in the folder VARN_SCREEN_SIGNALS names, and keeps it open until "done".
TEST(WebView2Window, DISABLED_StaysOnTheDesktopForAScreenshot) {
  const char* signals = std::getenv("VARN_SCREEN_SIGNALS");
  ASSERT_NE(signals, nullptr);
  StandIn s;
  Program p(fixture_assets());
  HWND w = open_window(p, s);
  ASSERT_TRUE(IsWindowVisible(w));
  const std::wstring folder = wide(signals);
  HANDLE ready = CreateFileW((folder + L"\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(ready, INVALID_HANDLE_VALUE);
  CloseHandle(ready);
  EXPECT_TRUE(
      pump_until([&] { return GetFileAttributesW((folder + L"\\done").c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000));
  EXPECT_TRUE(IsWindowVisible(w));
}

}  // namespace
}  // namespace varn
