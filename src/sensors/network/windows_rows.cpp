#include "sensors/network/windows_rows.hpp"

#include "base/logging/log.hpp"
#include "base/text/utf.hpp"

namespace varn::sensors {

std::string adapter_name_from_utf16(const char16_t* name) {
  constexpr std::size_t kMaxUnits = 8192;
  if (!name) return {};
  std::size_t length = 0;
  while (length <= kMaxUnits && name[length] != 0) ++length;
  if (length > kMaxUnits) return {};
  return base::text::utf16_to_utf8_lossy(std::u16string_view(name, length));
}

std::optional<std::vector<std::byte>> fetch_adapter_buffer(
    const std::function<std::uint32_t(std::vector<std::byte>& buffer, std::uint32_t& size)>& call) {
  constexpr int kMaxCalls = 3;
  std::vector<std::byte> buffer(kAdapterBufferStart);
  for (int attempt = 1; attempt <= kMaxCalls; ++attempt) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    std::uint32_t status = call(buffer, size);
    if (status == 0) return buffer;
    if (status != kErrorBufferOverflow) return std::nullopt;
    if (size > buffer.size()) buffer.resize(size);  // new bytes are zero
  }
  return std::nullopt;
}

RawWlanTable wlan_rows(const std::vector<InterfaceGuid>& interfaces,
                       const std::function<WlanQueryAnswer(const InterfaceGuid&)>& query, bool& denial_logged,
                       std::string_view log_target) {
  RawWlanTable table;
  for (const InterfaceGuid& guid : interfaces) {
    WlanQueryAnswer answer = query(guid);
    if (answer.status == kErrorAccessDenied) {
      table.identity_denied = true;
      continue;
    }
    if (answer.status != 0 || !answer.connection) continue;
    answer.connection->interface_guid = guid;
    table.connections.push_back(*answer.connection);
  }
  if (table.identity_denied && !denial_logged) {
    base::log::info(log_target,
                    "Wi-Fi name and BSSID withheld by Windows: location access is not allowed for this program");
  }
  denial_logged = table.identity_denied;
  return table;
}

bool wlan_notice_counts(bool has_data, std::uint32_t source, std::uint32_t accepted_source,
                        std::string_view log_target) noexcept {
  if (!has_data) {
    base::log::warn(log_target, "[network-watcher] wlan_notification_thunk fired with null data");
    return false;
  }
  return source == accepted_source;
}

}  // namespace varn::sensors
