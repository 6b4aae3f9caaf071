// Thread names on Linux.
#include <pthread.h>

#include <cstring>

#include "sensors/network/platform/platform.hpp"

namespace varn::sensors {

void name_current_thread(const char* name) noexcept {
  char shortened[16] = {};  // the kernel keeps 15 bytes and the terminator
  std::strncpy(shortened, name, sizeof shortened - 1);
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace varn::sensors
