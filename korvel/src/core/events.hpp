#pragma once
// Event names: what the program may emit and a page may listen to.
#include <string_view>

namespace korvel::detail {

bool valid_event_name(std::string_view name);

}  // namespace korvel::detail
