#pragma once
// The framework's own names for base's result type, so its API reads as korvel's alone.
#include "base/runtime/result.hpp"

#include <string>

namespace korvel {
template <typename T, typename E = std::string>
using Result = base::Result<T, E>;
using base::err;
using base::Unit;
}  // namespace korvel
