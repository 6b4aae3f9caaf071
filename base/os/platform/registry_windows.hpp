#pragma once
#include "base/os/registry.hpp"

#include <memory>

namespace base::os {

// The real registry through RegOpenKeyExW / RegQueryValueExW.
std::unique_ptr<Registry> make_registry();

}  // namespace base::os
