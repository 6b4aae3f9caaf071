#pragma once
// The adapters of this build's platform.
#include <memory>

#include "sensors/network/change_source.hpp"
#include "sensors/network/tables.hpp"

namespace varn::sensors {

// Opens and closes its platform handles within each query.
std::shared_ptr<NetworkTables> make_platform_network_tables();

std::shared_ptr<NetworkChangeSource> make_platform_network_change_source();

// Names the calling thread for debuggers; a name longer than the system allows is shortened
// there only.
void name_current_thread(const char* name) noexcept;

}  // namespace varn::sensors
