#pragma once
#include "os/os_error.hpp"

#include <string>

namespace varn::platform {

// "message (os error N)" for an errno value.
std::string errno_text(int error);

}  // namespace varn::platform
