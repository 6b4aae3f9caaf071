#include "base/os/registry.hpp"

#include "base/text/utf.hpp"

#include <new>

namespace base::os {
namespace {
// A value rewritten between calls can answer ERROR_MORE_DATA again; give up instead of looping.
constexpr int kMaxQueries = 16;
}  // namespace

Result<RegistryValue, std::uint32_t> query_growing(const QueryCall& query, std::size_t initial_size) {
  try {
    std::vector<std::uint8_t> buffer(initial_size, 0);
    for (int attempt = 0; attempt < kMaxQueries; ++attempt) {
      const QueryAnswer answer = query(buffer);
      if (answer.status == kErrorMoreData) {
        // A reported size that is no larger would ask for the same call again.
        const std::size_t wanted = answer.size > buffer.size() ? answer.size : buffer.size() * 2 + 1;
        buffer.assign(wanted, 0);
        continue;
      }
      if (answer.status != 0) return Err<std::uint32_t>{answer.status};
      if (answer.size < buffer.size()) buffer.resize(answer.size);
      return RegistryValue{answer.type, std::move(buffer)};
    }
    return Err<std::uint32_t>{kErrorMoreData};
  } catch (const std::bad_alloc&) {
    return Err<std::uint32_t>{kErrorNotEnoughMemory};
  }
}

std::string registry_text(std::span<const std::uint8_t> data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units += unit;
  }
  return text::utf16_to_utf8_lossy(units);
}

}  // namespace base::os
