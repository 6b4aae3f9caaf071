#include "win32/single_instance.hpp"

#include "base/logging/log.hpp"
#include "base/os/platform/text_windows.hpp"
#include "win32/failed_call.hpp"
#include "win32/handover.hpp"

#include <cstdint>
#include <span>

namespace korvel::win32 {

namespace {

constexpr const char* kTarget = "korvel::win32";
// How long a second launch looks for the running instance's window: the first one creates
// it right after the mutex, but a loaded machine may take a while to get there.
constexpr DWORD kFindInstanceMs = 10000;
constexpr UINT kHandoverTimeoutMs = 10000;

using base::os::narrow;
using base::os::wide;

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

}  // namespace

SingleInstance::SingleInstance(HINSTANCE instance, std::function<void(std::function<void()>)> post,
                               AllowForeground allow_foreground, AllowMessage allow_message)
    : instance_(instance),
      post_(std::move(post)),
      allow_foreground_(std::move(allow_foreground)),
      allow_message_(std::move(allow_message)) {
  if (!allow_foreground_) allow_foreground_ = [](DWORD process_id) { AllowSetForegroundWindow(process_id); };
  if (!allow_message_)
    allow_message_ = [](HWND window, UINT message) {
      return ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr) != FALSE;
    };
}

SingleInstance::~SingleInstance() { close(); }

void SingleInstance::close() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

Result<bool> SingleInstance::claim(const std::string& identifier, const std::vector<std::string>& args,
                                   SecondInstanceHandler handler) {
  const std::wstring mutex_name = wide(identifier + "-sim");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!mutex) return err("single instance: " + failed("CreateMutexW"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    auto handed = hand_over(identifier, args);
    if (!handed) return err("single instance: " + handed.error());
    return false;
  }
  const std::wstring class_name = wide(identifier + "-sic");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SingleInstance::window_proc;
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
  // A link opened from a program of lower integrity (a browser's sandbox) starts the second
  // launch there: without this, Windows drops its hand-over. Only this window, and only the
  // hand-over, which receive() checks in full.
  if (!allow_message_(window, WM_COPYDATA))
    base::log::warn(kTarget, "second launches of lower integrity cannot hand over: {}",
                    failed("ChangeWindowMessageFilterEx"));
  mutex_ = mutex;
  window_ = window;
  handler_ = std::move(handler);
  return true;
}

LRESULT CALLBACK SingleInstance::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  SingleInstance* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<SingleInstance*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COPYDATA:
      return self->receive(reinterpret_cast<HWND>(wparam), reinterpret_cast<COPYDATASTRUCT*>(lparam)) ? TRUE : FALSE;
    case WM_CLOSE: return 0;  // exit requests are the host window's; this one stays for second launches
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool SingleInstance::receive(HWND sender, const COPYDATASTRUCT* data) {
  if (!data || data->dwData != kHandoverTag) return false;
  auto refuse = [](const std::string& why) {
    base::log::warn(kTarget, "refused a second launch: {}", why);
    return false;
  };
  if (data->cbData > kMaxHandoverBytes) return refuse("the hand-over is too large");
  if (data->cbData > 0 && !data->lpData) return refuse("the hand-over has no data");
  // wParam names the sending window; a message without one, or from another user's process, is not ours.
  if (!window_of_same_user(sender)) return refuse("the sender is not a process of this user");
  auto decoded = decode_handover(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data->lpData), data->cbData));
  if (!decoded) return refuse(decoded.error());
  if (!handler_) return true;
  // Answer the sender at once; the handler runs from the loop like any other task.
  post_([this, h = std::move(*decoded)]() mutable {
    if (handler_) handler_(std::move(h.args), std::move(h.cwd));
  });
  return true;
}

Result<Unit> SingleInstance::hand_over(const std::string& identifier, const std::vector<std::string>& args) {
  const std::wstring class_name = wide(identifier + "-sic");
  HWND running = nullptr;
  const ULONGLONG deadline = GetTickCount64() + kFindInstanceMs;
  // The first instance creates its window just after the mutex; give it time to get there.
  while (!(running = FindWindowW(class_name.c_str(), nullptr)) && GetTickCount64() < deadline) Sleep(20);
  if (!running) return err("the running instance has no window to hand over to");
  // The arguments may carry a sign-in code: only a window of our own user gets them.
  if (!window_of_same_user(running)) return err("the window of the running instance belongs to another user");
  // Windows gives the foreground only to the process the user (or the browser, for a sign-in
  // link) just started, which is this one; the running instance brings its window to the front
  // with the right passed on. A failure leaves it flashing in the taskbar, no worse.
  DWORD running_process = 0;
  if (GetWindowThreadProcessId(running, &running_process) && running_process != 0) allow_foreground_(running_process);
  HWND sender = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
  if (!sender) return err(failed("CreateWindowExW"));
  std::vector<std::uint8_t> bytes = encode_handover({args, current_folder()});
  if (bytes.size() > kMaxHandoverBytes) {
    DestroyWindow(sender);
    return err("the command line is too long to hand over");
  }
  COPYDATASTRUCT data{};
  data.dwData = kHandoverTag;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.data();
  DWORD_PTR answer = FALSE;
  LRESULT sent = SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                     reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandoverTimeoutMs,
                                     &answer);
  std::string e = sent ? "" : failed("SendMessageTimeoutW");
  DestroyWindow(sender);
  if (!sent) return err("the running instance did not answer: " + e);
  if (answer != TRUE) return err("the running instance refused the hand-over");
  return Unit{};
}

}  // namespace korvel::win32
