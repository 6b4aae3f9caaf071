#pragma once
// Small services the program reaches through the application handle.
#include <korvel/result.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

struct Notification {
  std::string title;
  std::string body;
};

// Who the desktop shows notifications as: the application id, its name and its icon (PNG).
struct NotificationSender {
  std::string app_id;
  std::string display_name;
  std::span<const std::uint8_t> icon_png;
};

// Application folders derived from the identifier (the platform's known folders). When the
// known folder is unavailable the error is "unknown path".
struct AppPaths {
  std::string identifier;
  // Local application data, then the identifier, then "logs".
  Result<std::string> app_log_dir() const;
  // Roaming application data, then the identifier.
  Result<std::string> app_data_dir() const;
};

inline constexpr const char* kUnknownPath = "unknown path";

}  // namespace korvel
