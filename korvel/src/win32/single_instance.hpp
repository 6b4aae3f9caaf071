#pragma once
// The single instance on Windows: a named mutex marks the first launch, which keeps a hidden
// top-level window; a second launch finds that window and hands its command line over with one
// WM_COPYDATA message (handover.hpp), checked before a word of it is believed. Windows only.
#include <korvel/backend.hpp>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace korvel::win32 {

// Gives a process the right to take the foreground (AllowSetForegroundWindow in use).
using AllowForeground = std::function<void(DWORD process_id)>;
// Lets a message through to a window from processes of lower integrity (in use:
// ChangeWindowMessageFilterEx with MSGFLT_ALLOW); false when it could not.
using AllowMessage = std::function<bool(HWND window, UINT message)>;

class SingleInstance {
 public:
  // `post` runs a task on the event-loop thread; the second launches' handler runs there.
  // `allow_foreground` is the system's AllowSetForegroundWindow, `allow_message`
  // ChangeWindowMessageFilterEx, unless a test records them.
  SingleInstance(HINSTANCE instance, std::function<void(std::function<void()>)> post,
                 AllowForeground allow_foreground = {}, AllowMessage allow_message = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first instance of `identifier`, which from now on gives second launches to
  // `handler`; false once `args` were handed over to the running instance.
  Result<bool> claim(const std::string& identifier, const std::vector<std::string>& args,
                     SecondInstanceHandler handler);
  // Gives the claim up: the window first, then the mutex.
  void close();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool receive(HWND sender, const COPYDATASTRUCT* data);
  Result<Unit> hand_over(const std::string& identifier, const std::vector<std::string>& args);

  HINSTANCE instance_;
  std::function<void(std::function<void()>)> post_;
  AllowForeground allow_foreground_;
  AllowMessage allow_message_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  SecondInstanceHandler handler_;
};

}  // namespace korvel::win32
