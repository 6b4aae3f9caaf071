#pragma once
// Bounds every real wait of the runtime tests, so a broken wake-up fails the test instead of
// hanging it.
#include <chrono>

namespace base {

inline constexpr std::chrono::seconds kRealLimit{10};

}  // namespace base
