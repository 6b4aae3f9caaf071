#pragma once
#include "base/os/os_error.hpp"

#include <string>

namespace base::os {

// "message (os error N)" for an errno value.
std::string errno_text(int error);
// The system's message alone for an errno value, for texts that give it after their own words.
std::string errno_message(int error);

}  // namespace base::os
