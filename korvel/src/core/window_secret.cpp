#include "core/window_secret.hpp"

#include <random>

namespace korvel::detail {

std::string window_secret() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += kHex[rd() % 16];
  return out;
}

}  // namespace korvel::detail
