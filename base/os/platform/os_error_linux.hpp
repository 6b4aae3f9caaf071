#pragma once
#include "base/os/os_error.hpp"

#include <string>

namespace base::os {

// "message (os error N)" for an errno value.
std::string errno_text(int error);

}  // namespace base::os
