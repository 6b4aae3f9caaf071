// The Win32 backend under Wine: its message loop, the single-instance hand-over between two real
// processes, the receiver's checks, the URL-scheme and application-id registry values and the
// refusals.
#include "win32/dpi.hpp"
#include "win32/handover.hpp"
#include "win32/single_instance.hpp"
#include "win32/tray.hpp"

#include <korvel/win32.hpp>

#include "base/logging/service.hpp"
#include "base/os/platform/text_windows.hpp"
#include "base/tests/logging/default_outputs.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace korvel {
namespace {

using base::os::narrow;
using base::os::wide;

std::wstring own_path() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::wstring(buffer, n);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::string unique_identifier(const char* what) {
  return std::string("com.example.korvel-") + what + "-" + std::to_string(GetCurrentProcessId());
}

struct FakeHost final : BackendHost {
  int exit_requests = 0;
  bool allow_exit = false;
  void on_page_message(std::string_view, std::string_view, bool, std::string_view) override {}
  void on_page_loaded(std::string_view) override {}
  bool on_close_requested(std::string_view) override { return true; }
  void on_window_event(std::string_view, WindowEventKind) override {}
  void on_menu_event(std::string_view, std::string_view) override {}
  bool on_exit_requested(std::optional<int>) override {
    ++exit_requests;
    return allow_exit;
  }
  AssetResponse on_asset_request(std::string_view) override { return {}; }
};

// The backend makes the whole process per-monitor aware before its first window; the windows
// and the tray icon are then drawn at each monitor's own DPI.
TEST(Win32Dpi, TheBackendMakesTheProcessPerMonitorAwareAndTheTrayIconFollowsTheDpi) {
  auto backend = make_win32_backend();
  PROCESS_DPI_AWARENESS process = PROCESS_DPI_UNAWARE;
  ASSERT_TRUE(SUCCEEDED(GetProcessDpiAwareness(nullptr, &process)));
  EXPECT_EQ(process, PROCESS_PER_MONITOR_DPI_AWARE);
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
  win32::make_process_per_monitor_aware();  // a second time changes nothing
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);

  // 100 %, 150 % and 200 %: the small icon's side, not 16 pixels stretched by the shell.
  EXPECT_EQ(win32::small_icon_size(96), 16);
  EXPECT_EQ(win32::small_icon_size(144), 24);
  EXPECT_EQ(win32::small_icon_size(192), 32);
  EXPECT_GE(win32::notification_area_dpi(), 96u);
}

// Wine starts every process per-monitor aware, so the awareness above shows nothing of the call;
// what Windows needs is that the backend asks once, before any window of the process exists.
TEST(Win32Dpi, TheBackendSetsTheProcessesAwarenessOnceBeforeItsFirstWindow) {
  auto windows_of_this_process = [] {
    std::size_t n = 0;
    EnumWindows(
        [](HWND w, LPARAM count) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid == GetCurrentProcessId()) ++*reinterpret_cast<std::size_t*>(count);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
  };
  const std::size_t before = windows_of_this_process();
  int calls = 0;
  std::size_t windows_then = 0;
  Win32BackendOptions options;
  options.make_dpi_aware = [&] {
    ++calls;
    windows_then = windows_of_this_process();
  };
  auto backend = make_win32_backend(std::move(options));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(windows_then, before);
  EXPECT_GT(windows_of_this_process(), before);
}

TEST(Win32Loop, RunsTasksPostedFromAnotherThreadInOrderOnTheLoopThread) {
  auto backend = make_win32_backend();
  std::vector<int> seen;
  bool all_on_main = true;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      backend->post([&, i] {
        seen.push_back(i);
        all_on_main = all_on_main && backend->on_main_thread();
      });
    backend->quit(7);
  });
  EXPECT_EQ(backend->run_loop(), 7);
  poster.join();
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_main);
  bool elsewhere = true;
  std::thread([&] { elsewhere = backend->on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(Win32Loop, ACloseRequestFromTheDesktopIsAnExitRequestTheHostMayRefuse) {
  auto backend = make_win32_backend();
  FakeHost host;
  backend->attach(&host);
  HWND window = FindWindowW(L"korvel-win32-host", nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  backend->quit(5);  // queued behind the close request
  EXPECT_EQ(backend->run_loop(), 5);
  EXPECT_EQ(host.exit_requests, 1);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
}

// Restart Manager closes the program for an installer with WM_QUERYENDSESSION and WM_ENDSESSION
// carrying ENDSESSION_CLOSEAPP: that ends the loop without asking the host. Everything else
// stays the host's to refuse. Each case ends with quit(5): the last quit gives the loop's code.
TEST(Win32Loop, OnlyRestartManagersCloseEndsTheLoopWithoutTheHost) {
  struct Case {
    const char* why;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    int code;
    int exit_requests;
  } cases[] = {
      {"the user's or the desktop's close", WM_CLOSE, 0, 0, 5, 1},
      {"Restart Manager asks", WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, 5, 0},
      {"Restart Manager gave up closing", WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP, 5, 0},
      {"the session ends (the system ends the process)", WM_ENDSESSION, TRUE, 0, 5, 0},
      {"Restart Manager closes", WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto backend = make_win32_backend();
    FakeHost host;
    backend->attach(&host);
    HWND window = FindWindowW(L"korvel-win32-host", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    PostMessageW(window, c.message, c.wparam, c.lparam);
    backend->quit(5);  // queued behind the message
    EXPECT_EQ(backend->run_loop(), c.code);
    EXPECT_EQ(host.exit_requests, c.exit_requests);
  }
}

// The shell groups the windows with the Start-menu shortcut by the process's id, and Restart
// Manager restarts only what registered: both before the backend's first window. Wine keeps no
// id and no registration, so the calls are recorded.
TEST(Win32Backend, TheProcessTakesItsIdAndRegistersItsRestartBeforeItsFirstWindow) {
  const HWND host_before = FindWindowW(L"korvel-win32-host", nullptr);
  std::vector<std::string> calls;
  bool windowless = true;
  Win32BackendOptions options;
  options.app_user_model_id = "com.example.korvel-id";
  options.restart_after_update = true;
  options.set_process_app_user_model_id = [&](const std::string& id) {
    calls.push_back("id " + id);
    windowless = windowless && FindWindowW(L"korvel-win32-host", nullptr) == host_before;
    return 0L;
  };
  options.register_restart = [&](unsigned long flags) {
    calls.push_back("restart " + std::to_string(flags));
    windowless = windowless && FindWindowW(L"korvel-win32-host", nullptr) == host_before;
    return 0L;
  };
  auto backend = make_win32_backend(options);
  // After an installer's close only: neither after a crash, a hang nor a reboot (the sign-in
  // starts it then).
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "id com.example.korvel-id",
                       "restart " + std::to_string(RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT)}));
  EXPECT_TRUE(windowless);

  calls.clear();
  options.app_user_model_id.clear();
  options.restart_after_update = false;
  auto plain = make_win32_backend(options);
  EXPECT_TRUE(calls.empty());
}

// The log records of one target, while it lives.
class TargetLog {
 public:
  explicit TargetLog(std::string target) {
    static std::once_flag sink;
    base::log::LogConfig config;
    config.log_dir = std::filesystem::temp_directory_path() /
                     ("korvel-win32-log-" + std::to_string(GetCurrentProcessId()));
    config.file_stem = "korvel-win32-test";
    config.max_level = base::log::LevelFilter::Debug;
    EXPECT_TRUE(base::log::configure(config, base::log::native_log_file_system()));
    base::log::add_sink([target = std::move(target)](base::log::Level level, std::string_view t, std::string_view m) {
      if (t != target) return;
      std::lock_guard lock(mutex());
      records().emplace_back(level, std::string(m));
    });
    std::lock_guard lock(mutex());
    records().clear();
  }
  ~TargetLog() { base::log::test::reset_to_default(); }
  std::size_t count(base::log::Level level) {
    std::lock_guard lock(mutex());
    std::size_t n = 0;
    for (const auto& r : records()) n += r.first == level;
    return n;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<base::log::Level, std::string>>& records() {
    static std::vector<std::pair<base::log::Level, std::string>> r;
    return r;
  }
};

// A shell that refuses the first `refused` adds, as at sign-in before the notification area is
// ready; it changes only an icon it has. With `late`, a refused add is carried out all the same,
// as a shell that timed out does.
struct BusyShell {
  int refused = 0;
  bool late = false;
  int adds = 0, modifies = 0;
  bool has = false;
  win32::NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW*) -> BOOL {
      if (message == NIM_ADD) {
        if (has) return FALSE;  // it has that icon already
        if (++adds > refused) return has = true;
        has = late;
        return FALSE;
      }
      if (message == NIM_MODIFY) {
        ++modifies;
        return has;
      }
      if (message == NIM_DELETE) has = false;
      return TRUE;
    };
  }
};

struct TrayWindow {
  TrayWindow() { window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr); }
  ~TrayWindow() { DestroyWindow(window); }
  HWND window;
};

// The tray icon of a start at sign-in survives a shell that is not ready: it is kept, said once
// at warn, and added at one of the retries (the backend's window runs them once a second).
TEST(Win32Tray, AnIconTheShellRefusesAtStartIsKeptAndAddedByARetry) {
  TargetLog log("korvel_app_lib::tray");
  TrayWindow w;
  BusyShell shell{.refused = 3};
  win32::TrayIcons trays(w.window, "", {}, {.log_target = "korvel_app_lib::tray", .notify = shell.call()});
  TraySpec spec;
  spec.id = "main-tray";
  ASSERT_TRUE(trays.create(spec));  // setup goes on
  EXPECT_EQ(shell.adds, 1);
  EXPECT_TRUE(trays.retrying());
  const int probes = shell.modifies;                                      // is it there after all?
  EXPECT_TRUE(trays.set_tooltip("main-tray", std::string("signed in")));  // kept for the add
  EXPECT_EQ(shell.modifies, probes);
  trays.on_retry_timer();
  trays.on_retry_timer();
  EXPECT_TRUE(trays.retrying());
  trays.on_retry_timer();  // the fourth add
  EXPECT_EQ(shell.adds, 4);
  EXPECT_TRUE(shell.has);
  EXPECT_FALSE(trays.retrying());
  trays.on_retry_timer();
  EXPECT_EQ(shell.adds, 4);
  const int before = shell.modifies;
  EXPECT_TRUE(trays.set_tooltip("main-tray", std::string("signed out")));
  EXPECT_EQ(shell.modifies, before + 1);
  EXPECT_EQ(log.count(base::log::Level::Warn), 1u);
  EXPECT_EQ(log.count(base::log::Level::Info), 1u);  // added

  // Building the picture still fails the call.
  TraySpec broken;
  broken.id = "broken";
  broken.icon = Image{};
  EXPECT_FALSE(trays.create(broken));
}

// A shell that timed out on the add but carried it out: the icon is there, nothing to retry.
TEST(Win32Tray, AnAddTheShellCarriedOutAfterAllIsNotRetried) {
  TargetLog log("korvel_app_lib::tray");
  TrayWindow w;
  BusyShell shell{.refused = 1, .late = true};
  win32::TrayIcons trays(w.window, "", {}, {.log_target = "korvel_app_lib::tray", .notify = shell.call()});
  TraySpec spec;
  spec.id = "main-tray";
  ASSERT_TRUE(trays.create(spec));
  EXPECT_FALSE(trays.retrying());
  EXPECT_EQ(shell.adds, 1);
  EXPECT_EQ(log.count(base::log::Level::Warn), 0u);
}

// A shell that never takes it: tried for the retry time (five ticks here), then only when
// Explorer announces a new notification area; said once all along.
TEST(Win32Tray, AnIconNeverTakenIsTriedForTheRetryTimeThenAtEachNewTaskbar) {
  TargetLog log("korvel_app_lib::tray");
  TrayWindow w;
  BusyShell shell{.refused = 1000};
  win32::TrayIcons trays(
      w.window, "", {},
      {.log_target = "korvel_app_lib::tray",
       .retry = {.period = std::chrono::milliseconds(1000), .during = std::chrono::milliseconds(5000)},
       .notify = shell.call()});
  TraySpec spec;
  spec.id = "main-tray";
  ASSERT_TRUE(trays.create(spec));
  for (int i = 0; i < 8; ++i) trays.on_retry_timer();
  EXPECT_EQ(shell.adds, 6);
  EXPECT_FALSE(trays.retrying());
  trays.add_again();  // TaskbarCreated
  trays.add_again();
  EXPECT_EQ(shell.adds, 8);
  EXPECT_FALSE(trays.retrying());
  shell.refused = 0;
  trays.add_again();
  EXPECT_EQ(shell.adds, 9);
  EXPECT_EQ(log.count(base::log::Level::Warn), 1u);
}

TEST(Win32SingleInstance, ASecondProcessHandsItsArgumentsAndFolderOverAndEndsWithZero) {
  const std::string identifier = unique_identifier("handover");
  auto backend = make_win32_backend();
  std::vector<std::vector<std::string>> received;
  std::vector<std::string> folders;
  auto claimed = backend->claim_single_instance(identifier, [&](std::vector<std::string> args, std::string cwd) {
    received.push_back(std::move(args));
    folders.push_back(std::move(cwd));
  });
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_TRUE(*claimed);

  std::wstring program = own_path();
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"korvel_win32_second_launch.exe";
  const std::vector<std::string> args = {narrow(program), "plovanti-desktop://auth/callback?code=a b c&state=zoë✓😀",
                                         "--second", "with \"quotes\" and \\ slash\\", ""};
  std::wstring command_line;
  for (const auto& a : args) command_line += (command_line.empty() ? L"" : L" ") + quote(wide(a));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"korvel folder é";
  CreateDirectoryW(folder.c_str(), nullptr);
  SetEnvironmentVariableW(L"KORVEL_TEST_IDENTIFIER", wide(identifier).c_str());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                             &si, &pi))
      << GetLastError();
  CloseHandle(pi.hThread);
  DWORD code = 999;
  // The child ends only after the receiver queued the handler, so this quit comes after it.
  std::thread waiter([&] {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &code);
    backend->quit(0);
  });
  backend->run_loop();
  waiter.join();
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], args);
  EXPECT_EQ(folders[0], narrow(folder));
  RemoveDirectoryW(folder.c_str());
}

TEST(Win32SingleInstance, TheReceiverRefusesWhatIsNotAHandOverFromThisUser) {
  const std::string identifier = unique_identifier("receiver");
  auto backend = make_win32_backend();
  int calls = 0;
  std::vector<std::string> last;
  ASSERT_TRUE(backend
                  ->claim_single_instance(identifier,
                                          [&](std::vector<std::string> a, std::string) {
                                            ++calls;
                                            last = std::move(a);
                                          })
                  .value());
  HWND receiver = FindWindowW(wide(identifier + "-sic").c_str(), nullptr);
  ASSERT_NE(receiver, nullptr);
  HWND sender = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(sender, nullptr);

  const auto good = win32::encode_handover({{"p.exe", "plovanti-desktop://x"}, "C:\\"});
  auto malformed = good;
  malformed.push_back('!');
  std::vector<std::uint8_t> oversized(win32::kMaxHandoverBytes + 1, 0);
  struct Case {
    const char* name;
    ULONG_PTR tag;
    const std::vector<std::uint8_t>* data;
    HWND from;
    LRESULT expected;
  };
  const Case cases[] = {
      {"another tag", 0x1234, &good, sender, FALSE},
      {"oversized", win32::kHandoverTag, &oversized, sender, FALSE},
      {"no sender window", win32::kHandoverTag, &good, nullptr, FALSE},
      {"a sender that is no window", win32::kHandoverTag, &good, reinterpret_cast<HWND>(0x7777), FALSE},
      {"malformed", win32::kHandoverTag, &malformed, sender, FALSE},
      {"a hand-over", win32::kHandoverTag, &good, sender, TRUE},
  };
  for (const auto& c : cases) {
    COPYDATASTRUCT data{c.tag, static_cast<DWORD>(c.data->size()), const_cast<std::uint8_t*>(c.data->data())};
    EXPECT_EQ(SendMessageW(receiver, WM_COPYDATA, reinterpret_cast<WPARAM>(c.from), reinterpret_cast<LPARAM>(&data)),
              c.expected)
        << c.name;
  }
  backend->quit(0);
  backend->run_loop();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, (std::vector<std::string>{"p.exe", "plovanti-desktop://x"}));
  DestroyWindow(sender);
}

// Windows lets only the process just started take the foreground: the second launch hands that
// right to the running instance's process before it hands its command line over. Wine does not
// enforce the rule, so the call is recorded.
TEST(Win32SingleInstance, ASecondLaunchLetsTheRunningInstanceTakeTheForegroundBeforeHandingOver) {
  const std::string identifier = unique_identifier("foreground");
  std::vector<std::function<void()>> posted;
  auto post = [&](std::function<void()> task) { posted.push_back(std::move(task)); };
  std::vector<std::string> received;
  win32::SingleInstance running(GetModuleHandleW(nullptr), post,
                                [](DWORD) { ADD_FAILURE() << "the first launch gave its right away"; });
  ASSERT_TRUE(
      running.claim(identifier, {"first.exe"}, [&](std::vector<std::string> a, std::string) { received = a; }).value());

  std::vector<DWORD> allowed;
  std::size_t handed_when_allowed = 99;
  win32::SingleInstance second(GetModuleHandleW(nullptr), post, [&](DWORD process) {
    allowed.push_back(process);
    handed_when_allowed = posted.size();
  });
  auto claimed = second.claim(identifier, {"second.exe", "plovanti-desktop://auth/callback?code=1"}, {});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_FALSE(*claimed);
  // The running instance's process, found from its window, once, before the hand-over arrived.
  EXPECT_EQ(allowed, std::vector<DWORD>{GetCurrentProcessId()});
  EXPECT_EQ(handed_when_allowed, 0u);
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(received, (std::vector<std::string>{"second.exe", "plovanti-desktop://auth/callback?code=1"}));
}

// Runs the second-launch program for `identifier`; its standard error goes to a file.
struct SecondLaunch {
  DWORD code = 999;
  std::string errors;
  ULONGLONG started = 0, ended = 0;
};

SecondLaunch run_second_launch(const std::string& identifier) {
  std::wstring program = own_path();
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"korvel_win32_second_launch.exe";
  std::wstring command_line = quote(program) + L" " + quote(L"plovanti-desktop://auth/callback?code=busy");
  SetEnvironmentVariableW(L"KORVEL_TEST_IDENTIFIER", wide(identifier).c_str());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring log = std::wstring(temp) + wide(identifier) + L".err";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err_file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  SecondLaunch out;
  EXPECT_NE(err_file, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err_file;
  PROCESS_INFORMATION pi{};
  out.started = GetTickCount64();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << GetLastError();
    CloseHandle(err_file);
    return out;
  }
  CloseHandle(pi.hThread);
  CloseHandle(err_file);
  WaitForSingleObject(pi.hProcess, 60000);
  out.ended = GetTickCount64();
  GetExitCodeProcess(pi.hProcess, &out.code);
  CloseHandle(pi.hProcess);
  HANDLE in = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  char buffer[1024];
  DWORD n = 0;
  while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0)
    out.errors.append(buffer, n);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  DeleteFileW(log.c_str());
  return out;
}

// A second launch of lower integrity (started from a browser's sandbox) may hand over: the
// hand-over window, and no other, lets WM_COPYDATA through the integrity filter.
TEST(Win32SingleInstance, TheHandOverWindowAloneLetsCopyDataThroughFromLowerIntegrity) {
  const std::string identifier = unique_identifier("uipi");
  std::vector<std::pair<HWND, UINT>> allowed;
  auto record = [&](HWND window, UINT message) {
    allowed.emplace_back(window, message);
    return true;
  };
  win32::SingleInstance running(
      GetModuleHandleW(nullptr), [](std::function<void()>) {}, {}, record);
  ASSERT_TRUE(running.claim(identifier, {"first.exe"}, [](std::vector<std::string>, std::string) {}).value());
  HWND window = FindWindowW(wide(identifier + "-sic").c_str(), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(allowed, (std::vector<std::pair<HWND, UINT>>{{window, WM_COPYDATA}}));
  win32::SingleInstance second(
      GetModuleHandleW(nullptr), [](std::function<void()>) {}, [](DWORD) {}, record);
  ASSERT_FALSE(second.claim(identifier, {"second.exe"}, {}).value());
  EXPECT_EQ(allowed.size(), 1u);  // the launch that hands over opens nothing
}

TEST(Win32SingleInstance, ARunningInstanceThatNeverAnswersCostsTheSecondLaunchItsTimeLimitAndNoMore) {
  // The running instance as a second launch sees it: the mutex held, and either no window of the
  // class or one on a thread that never takes a message.
  struct Case {
    const char* name;
    bool window;
    const char* error;
  };
  const Case cases[] = {
      {"no window", false, "the running instance has no window to hand over to"},
      {"a window that never answers", true, "the running instance did not answer"},
  };
  for (const auto& c : cases) {
    const std::string identifier = unique_identifier(c.window ? "hung" : "windowless");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(identifier + "-sim").c_str());
    ASSERT_NE(mutex, nullptr);
    const std::wstring class_name = wide(identifier + "-sic");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stuck([&] {
      if (!c.window) return;
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = class_name.c_str();
      RegisterClassExW(&wc);
      HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    wc.hInstance, nullptr);
      SetEvent(created);
      WaitForSingleObject(release, INFINITE);  // no message loop: the window never answers
      DestroyWindow(window);
    });
    if (c.window) {
      WaitForSingleObject(created, 10000);
      ASSERT_NE(FindWindowW(class_name.c_str(), nullptr), nullptr);
    }
    SecondLaunch l = run_second_launch(identifier);
    SetEvent(release);
    stuck.join();
    CloseHandle(release);
    CloseHandle(created);
    CloseHandle(mutex);
    std::printf("a second launch facing %s ended after %.3f s\n", c.name,
                static_cast<double>(l.ended - l.started) / 1000);
    EXPECT_NE(l.code, 999u) << c.name << ": the second launch did not end";
    EXPECT_NE(l.code, 0u) << c.name;
    EXPECT_NE(l.errors.find(c.error), std::string::npos) << c.name << ": " << l.errors;
  }
}

TEST(Win32SingleInstance, ASlowHandlerDoesNotHoldTheSecondLaunchsReceipt) {
  const std::string identifier = unique_identifier("slow");
  auto backend = make_win32_backend();
  ULONGLONG handler_started = 0, handler_ended = 0;
  std::vector<std::string> got;
  ASSERT_TRUE(backend
                  ->claim_single_instance(identifier,
                                          [&](std::vector<std::string> args, std::string) {
                                            handler_started = GetTickCount64();
                                            got = std::move(args);
                                            Sleep(3000);  // a handler that keeps the loop busy
                                            handler_ended = GetTickCount64();
                                          })
                  .value());
  SecondLaunch l;
  std::thread launcher([&] {
    l = run_second_launch(identifier);
    backend->quit(0);
  });
  backend->run_loop();
  launcher.join();
  EXPECT_EQ(l.code, 0u) << l.errors;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "plovanti-desktop://auth/callback?code=busy");
  // The receipt came from the window, the handler ran later from the loop.
  EXPECT_LT(l.ended, handler_ended);
  std::printf("second launch ended after %.3f s; the handler started %.3f s after the launch and ran until %.3f s\n",
              static_cast<double>(l.ended - l.started) / 1000, static_cast<double>(handler_started - l.started) / 1000,
              static_cast<double>(handler_ended - l.started) / 1000);
}

std::optional<std::wstring> read_text(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, value.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

TEST(Win32UrlSchemes, RegistersTheSchemeForTheCurrentUserWithExactValues) {
  auto backend = make_win32_backend();
  const std::string scheme = "korvel-test-" + std::to_string(GetCurrentProcessId());
  auto r = backend->register_url_schemes({scheme}, "com.example.test");
  ASSERT_TRUE(r) << r.error();
  const std::wstring key = L"Software\\Classes\\" + wide(scheme);
  const std::wstring exe = own_path();
  EXPECT_EQ(read_text(key, nullptr), L"URL:com.example.test protocol");
  EXPECT_EQ(read_text(key, L"URL Protocol"), L"");
  EXPECT_EQ(read_text(key + L"\\DefaultIcon", nullptr), exe + L",0");
  EXPECT_EQ(read_text(key + L"\\shell\\open\\command", nullptr), L"\"" + exe + L"\" \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());

  EXPECT_FALSE(backend->register_url_schemes({"..\\Software"}, "com.example.test"));
}

// A value as stored: its type and its text, unexpanded.
std::optional<std::pair<DWORD, std::wstring>> read_stored(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, flags, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, flags, &type, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return std::make_pair(type, value);
}

std::wstring local_app_data() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

std::string file_bytes(const std::wstring& path) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "(missing)";
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  CloseHandle(f);
  return out;
}

FILETIME written_at(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

TEST(Win32NotificationSender, RegistersTheApplicationIdWithItsNameAndIconFile) {
  auto backend = make_win32_backend();
  const std::string id = unique_identifier("sender");
  const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + wide(id);
  const std::wstring folder = local_app_data() + L"\\" + wide(id);
  const std::wstring icon = folder + L"\\icon-256.png";
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2};
  auto r = backend->register_notification_sender({id, "plovanti Varn", png});
  ASSERT_TRUE(r) << r.error();
  // Expandable texts, as Windows documents them for programs without a package; no activator.
  EXPECT_EQ(read_stored(key, L"DisplayName"), std::make_pair(DWORD{REG_EXPAND_SZ}, std::wstring(L"plovanti Varn")));
  EXPECT_EQ(read_stored(key, L"IconUri"),
            std::make_pair(DWORD{REG_EXPAND_SZ}, L"%LOCALAPPDATA%\\" + wide(id) + L"\\icon-256.png"));
  EXPECT_FALSE(read_stored(key, L"CustomActivator"));
  EXPECT_EQ(file_bytes(icon), std::string(reinterpret_cast<const char*>(png), sizeof png));
  // The expanded name is the file written.
  wchar_t expanded[MAX_PATH];
  ExpandEnvironmentStringsW(read_stored(key, L"IconUri")->second.c_str(), expanded, MAX_PATH);
  EXPECT_EQ(std::wstring(expanded), icon);

  // The same icon again: the file stays as it is. Another icon: it is replaced.
  // Two days back (FILETIME counts 100 ns), so that a rewrite would show.
  ULARGE_INTEGER back;
  const FILETIME first = written_at(icon);
  back.LowPart = first.dwLowDateTime;
  back.HighPart = first.dwHighDateTime;
  back.QuadPart -= 2ull * 86400 * 10000000;
  const FILETIME old_time = {back.LowPart, back.HighPart};
  HANDLE f = CreateFileW(icon.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  SetFileTime(f, nullptr, nullptr, &old_time);
  CloseHandle(f);
  ASSERT_TRUE(backend->register_notification_sender({id, "plovanti Varn", png}));
  const FILETIME kept = written_at(icon);
  EXPECT_EQ(CompareFileTime(&old_time, &kept), 0);
  const std::uint8_t other[] = {0x89, 'P', 'N', 'G'};
  ASSERT_TRUE(backend->register_notification_sender({id, "plovanti Varn", other}));
  EXPECT_EQ(file_bytes(icon), std::string(reinterpret_cast<const char*>(other), sizeof other));

  EXPECT_FALSE(backend->register_notification_sender({"..\\Software", "x", png}));
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  DeleteFileW(icon.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(Win32Backend, RefusesWhatItCannotOrMustNotDo) {
  Win32BackendOptions options;
  options.webview2_loader = "C:\\no-such-folder\\WebView2Loader.dll";  // no web view here
  auto backend = make_win32_backend(options);
  WindowSpec spec;
  spec.label = "main";
  auto window = backend->create_window(spec, {});
  ASSERT_FALSE(window);
  EXPECT_NE(window.error().find("WebView2"), std::string::npos) << window.error();
  EXPECT_FALSE(backend->show_window("main"));

  EXPECT_FALSE(backend->open_url("file:///C:/windows/system32/cmd.exe"));
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  auto file = backend->open_path(narrow(windows) + "\\win.ini");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("not a folder"), std::string::npos) << file.error();
}

TEST(Win32Backend, CommandLineIsThisProcessesArgumentsInUtf8) {
  auto args = make_win32_backend()->command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("korvel_win32_backend_test"), std::string::npos) << args[0];
  Win32BackendOptions options;
  options.args = {"a.exe", "ü"};
  auto given = make_win32_backend(options)->command_line();
  EXPECT_EQ(given, (std::vector<std::string>{"a.exe", "ü"}));
}

}  // namespace
}  // namespace korvel
