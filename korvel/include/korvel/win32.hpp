#pragma once
// The Windows desktop backend: a message loop on the creating thread, a notification-area icon
// with its menu, a named-mutex single instance that hands a second launch over with
// WM_COPYDATA, the per-user URL-scheme registration, toasts and the shell opener.
// Create it on the thread that will run the event loop.
#include <korvel/backend.hpp>

#include <memory>
#include <string>
#include <vector>

namespace korvel {

struct Win32BackendOptions {
  // The application user model id toasts are shown under.
  std::string app_user_model_id;
  // This process's arguments, program path first; empty: read from the system.
  std::vector<std::string> args;
};

std::shared_ptr<Backend> make_win32_backend(Win32BackendOptions options = {});

}  // namespace korvel
