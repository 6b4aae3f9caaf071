#pragma once
// The application's identity, compiled in. Modules that show the same texts (window title,
// tray tooltip, notification sender, user agent) keep their own copies of them.
#include <korvel/context.hpp>

#include "base/os/device_id.hpp"

#include <cstdint>
#include <span>

namespace varn::config {

inline constexpr const char* kProductName = "plovanti Varn";
inline constexpr const char* kMainBinaryName = "plovanti-varn";
inline constexpr const char* kVersion = "0.3.0";
inline constexpr const char* kIdentifier = "com.plovanti.client";
inline constexpr const char* kUrlScheme = "plovanti-desktop";
inline constexpr const char* kFrontendDist = "../dist/plovanti-varn/browser";

// The fixed application UUID the Linux device id is derived with. Changing it changes every
// Linux device's identifier.
inline constexpr base::os::Id128 kLinuxDeviceIdApp = {0x95, 0xfc, 0x81, 0x62, 0x70, 0xf7, 0x46, 0x7e,
                                                      0x87, 0xa0, 0x5c, 0xbd, 0x54, 0x67, 0x8c, 0x7f};

// Parsed when the program is compiled, so the context cannot fail to build at start.
inline constexpr korvel::SemVer kSemVer = *korvel::parse_semver("0.3.0");
inline constexpr korvel::DevServer kDevServer{"http", "localhost", 4300};

// The program icon's 256-pixel PNG, shown beside the program's notifications.
std::span<const std::uint8_t> notification_icon_png();

// The context the framework builds the application from; owns the asset table.
korvel::AppContext build_app_context(korvel::AssetTable assets);

}  // namespace varn::config
