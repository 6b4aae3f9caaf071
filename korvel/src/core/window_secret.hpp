#pragma once
// The secret each window's page script puts on its bridge messages, the same for every backend.
#include <string>

namespace korvel::detail {

// 32 hex digits from std::random_device, fresh for every call.
std::string window_secret();

}  // namespace korvel::detail
