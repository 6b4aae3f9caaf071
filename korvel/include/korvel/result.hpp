#pragma once
// The framework's Result is the base layer's, re-exported under the framework's name.
#include "runtime/result.hpp"

namespace korvel {
using varn::err;
using varn::Result;
using varn::Unit;
}  // namespace korvel
