#pragma once
// The adapters of this build's platform, chosen by the start-up code.
#include <memory>

#include "sensors/monitor/change_source.hpp"
#include "sensors/monitor/display_port.hpp"

namespace varn::sensors {

std::shared_ptr<DisplayEnumerationPort> make_platform_display_port();
std::shared_ptr<DisplayChangeSource> make_platform_display_change_source();

}  // namespace varn::sensors
