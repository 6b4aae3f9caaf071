// The state registry: one shared object per type, looked up by type.
#include "core/runtime.hpp"

#include <mutex>

namespace korvel::detail {

std::shared_ptr<void> find_state(const Runtime& rt, std::type_index type) {
  auto& r = const_cast<Runtime&>(rt);
  std::lock_guard lock(r.state_mutex);
  auto it = r.states.find(type);
  return it == r.states.end() ? nullptr : it->second;
}

bool add_state(Runtime& rt, std::type_index type, std::shared_ptr<void> value) {
  if (!value) return false;
  std::lock_guard lock(rt.state_mutex);
  return rt.states.emplace(type, std::move(value)).second;
}

}  // namespace korvel::detail
