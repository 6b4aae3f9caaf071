#pragma once
// The decisions of the Windows adapter over what its calls give, kept portable so they are
// tested on every platform.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sensors {

// An adapter's friendly name: UTF-16 up to its terminating zero, unpaired surrogates as
// U+FFFD. Null, or no terminator within the first 8,193 units, gives the empty name.
std::string adapter_name_from_utf16(const char16_t* name);

// The grow-and-retry loop around GetAdaptersAddresses. `call` fills the buffer and may set
// the size it needs; it returns the Win32 status. Gives the filled buffer, or nothing.
inline constexpr std::size_t kAdapterBufferStart = 15360;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
std::optional<std::vector<std::byte>> fetch_adapter_buffer(
    const std::function<std::uint32_t(std::vector<std::byte>& buffer, std::uint32_t& size)>& call);

// Whether a WLAN notification is a change notice: it came with data, from the accepted
// source. One without data is logged at `log_target` and ignored.
bool wlan_notice_counts(bool has_data, std::uint32_t source, std::uint32_t accepted_source,
                        std::string_view log_target) noexcept;

}  // namespace varn::sensors
