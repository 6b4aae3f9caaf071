#pragma once
// What a message of the shell about a notification-area icon asks for. Portable: the message
// numbers are the shell's own, written out here, so the rule is tested on every platform.
#include <cstdint>

namespace korvel::win32 {

enum class TrayClick { None, Primary, Context };

namespace tray_event {
inline constexpr std::uint32_t kContextMenu = 0x007B;  // WM_CONTEXTMENU
inline constexpr std::uint32_t kLeftDown = 0x0201;     // WM_LBUTTONDOWN
inline constexpr std::uint32_t kLeftUp = 0x0202;       // WM_LBUTTONUP
inline constexpr std::uint32_t kRightDown = 0x0204;    // WM_RBUTTONDOWN
inline constexpr std::uint32_t kRightUp = 0x0205;      // WM_RBUTTONUP
inline constexpr std::uint32_t kSelect = 0x0400;       // NIN_SELECT
inline constexpr std::uint32_t kKeySelect = 0x0401;    // NIN_KEYSELECT
}  // namespace tray_event

// `version4`: the icon took NOTIFYICON_VERSION_4. The shell then sends the mouse messages and,
// after a left button's release, NIN_SELECT as well, and WM_CONTEXTMENU after the right one's:
// each click has exactly one message that acts, so its action runs once.
TrayClick tray_click_of(std::uint32_t event, bool version4);

}  // namespace korvel::win32
