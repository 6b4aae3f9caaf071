#include "win32/tray_click.hpp"

namespace korvel::win32 {

TrayClick tray_click_of(std::uint32_t event, bool version4) {
  using namespace tray_event;
  if (version4) {
    if (event == kSelect || event == kKeySelect) return TrayClick::Primary;
    if (event == kContextMenu) return TrayClick::Context;
    return TrayClick::None;
  }
  if (event == kLeftUp) return TrayClick::Primary;
  if (event == kRightUp) return TrayClick::Context;
  return TrayClick::None;
}

}  // namespace korvel::win32
