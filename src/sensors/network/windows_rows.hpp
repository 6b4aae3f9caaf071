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

#include "sensors/network/tables.hpp"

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

// What WlanQueryInterface for one interface's current connection gave: its status, and the
// association when it succeeded with data.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
struct WlanQueryAnswer {
  std::uint32_t status = 0;
  std::optional<RawWlanConnection> connection;
};

// The Wi-Fi rows of one snapshot from each interface's answer. An interface that is not
// associated (or any other failure) gives no row. A refusal for access (Windows withholds SSID
// and BSSID from programs without location access) marks the table denied; it is logged at
// info under `log_target` when `denial_logged` is false, which it then becomes, and it becomes
// false again at a snapshot without a refusal, so a later one is logged anew.
RawWlanTable wlan_rows(const std::vector<InterfaceGuid>& interfaces,
                       const std::function<WlanQueryAnswer(const InterfaceGuid&)>& query, bool& denial_logged,
                       std::string_view log_target);

// Whether a WLAN notification is a change notice: it came with data, from the accepted
// source. One without data is logged at `log_target` and ignored.
bool wlan_notice_counts(bool has_data, std::uint32_t source, std::uint32_t accepted_source,
                        std::string_view log_target) noexcept;

}  // namespace varn::sensors
