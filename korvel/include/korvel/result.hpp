#pragma once
// The framework shares the program's Result type.
#include "runtime/result.hpp"

namespace korvel {
using varn::err;
using varn::Result;
using varn::Unit;
}  // namespace korvel
