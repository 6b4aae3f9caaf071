#pragma once
#include "os/registry.hpp"

#include <memory>

namespace varn::platform {

// The real registry through RegOpenKeyExW / RegQueryValueExW.
std::unique_ptr<Registry> make_registry();

}  // namespace varn::platform
