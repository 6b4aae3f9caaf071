#include "base/os/user_file.hpp"

#include "base/crypto/crypto.hpp"

#include <array>

namespace base::os {

Result<std::filesystem::path> temporary_name_beside(const std::filesystem::path& path) {
  std::array<std::uint8_t, 8> random{};
  if (auto filled = crypto::os_random().fill(random); !filled) return err(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::u8string suffix = u8".";
  for (std::uint8_t b : random) {
    suffix += static_cast<char8_t>(kHex[b >> 4]);
    suffix += static_cast<char8_t>(kHex[b & 0x0f]);
  }
  suffix += u8".tmp";
  return path.parent_path() / (u8"." + path.filename().u8string() + suffix);
}

}  // namespace base::os
