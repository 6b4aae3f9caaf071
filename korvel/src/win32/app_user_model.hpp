#pragma once
// The per-user registration of the application id a program without a package shows its toasts
// under: Windows drops such a program's toasts, without an error, while the id is unknown.
// Portable: the adapter writes what this computes.
#include "win32/url_scheme.hpp"

#include <korvel/result.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::win32 {

// The icon's file name in the id's folder of the local application data.
inline constexpr const char* kSenderIconFile = "icon-256.png";

// Letters, digits, ".", "-" and "_", at most 128 of them: the id names a registry key and a folder.
bool valid_app_user_model_id(std::string_view app_id);

// DisplayName and IconUri under Software\Classes\AppUserModelId\<id>, both expandable texts as
// Windows documents them; the icon is named through %LOCALAPPDATA% so that it follows the user's
// folder. No activator: nothing handles a click on the toasts.
Result<std::vector<RegistryEntry>> app_user_model_entries(std::string_view app_id, std::string_view display_name);

// Writes the bytes unless the file already holds exactly them, creating its folder; true when
// it wrote.
Result<bool> write_file_if_different(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace korvel::win32
