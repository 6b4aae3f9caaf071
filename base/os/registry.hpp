#pragma once
// Reading the Windows registry: the port, and the decisions around RegQueryValueExW that
// are worth testing without Windows (the grow-and-retry loop, turning REG_SZ bytes into text).
#include "base/os/os_error.hpp"
#include "base/runtime/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::os {

enum class RegistryHive { LocalMachine, CurrentUser };

// Registry value types and Win32 codes the callers look at.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorMoreData = 234;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens hive\key for reading, reads the whole of one value and closes the key again.
  // A missing key or value fails with kErrorFileNotFound. key uses backslashes.
  virtual Result<RegistryValue, OsError> read_value(RegistryHive hive, std::string_view key, std::string_view name) = 0;
};

// One answer of a RegQueryValueExW call made with the given buffer.
struct QueryAnswer {
  std::uint32_t status = 0;
  std::uint32_t type = 0;
  std::uint32_t size = 0;  // the size the call reported
};
using QueryCall = std::function<QueryAnswer(std::span<std::uint8_t> buffer)>;

inline constexpr std::size_t kInitialValueBuffer = 256;

// Calls query with a zero-filled buffer of initial_size bytes; while it answers ERROR_MORE_DATA
// the buffer grows (zero-filled) to the reported size and the call is repeated. On success the
// value is the first bytes of the buffer up to the reported size. Fails with the call's status,
// or with ERROR_MORE_DATA when the value keeps growing between calls.
Result<RegistryValue, std::uint32_t> query_growing(const QueryCall& query,
                                                   std::size_t initial_size = kInitialValueBuffer);

// The text of REG_SZ-style data: a last odd byte is dropped, the rest read as little-endian
// UTF-16 up to (not including) the first zero unit, unpaired surrogates replaced by U+FFFD.
std::string registry_text(std::span<const std::uint8_t> data);

}  // namespace base::os
