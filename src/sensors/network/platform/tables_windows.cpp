// The Windows tables: IP Helper and the WLAN service fill the route, adapter, neighbour
// and Wi-Fi rows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wlanapi.h>

// mingw-w64's wlanapi.h spells WLAN_NOTIFICATION_SOURCE_ALL with a constant l2cmn.h lacks.
#ifndef L2_NOTIFICATION_SOURCE_ALL
#define L2_NOTIFICATION_SOURCE_ALL 0x0000ffff
#endif

#include <algorithm>
#include <cstring>

#include "base/os/platform/text_windows.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/network/windows_rows.hpp"

namespace varn::sensors {
namespace {

constexpr DWORD kWlanClientVersion = 2;
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;

IpAddress from_sockaddr(const SOCKADDR_INET& address) {
  IpAddress out;
  out.family = address.si_family;
  if (address.si_family == AF_INET) {
    std::memcpy(out.bytes.data(), &address.Ipv4.sin_addr, 4);
  } else if (address.si_family == AF_INET6) {
    std::memcpy(out.bytes.data(), &address.Ipv6.sin6_addr, 16);
  }
  return out;
}

IpAddress from_sockaddr(const SOCKADDR* address) {
  IpAddress out;
  if (!address) return out;
  out.family = address->sa_family;
  if (address->sa_family == AF_INET) {
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return out;
}

InterfaceGuid guid_bytes(const GUID& guid) {
  InterfaceGuid out{};
  std::memcpy(out.data(), &guid, sizeof guid);
  return out;
}

class WindowsNetworkTables final : public NetworkTables {
 public:
  std::vector<RawRoute> forward_table(std::uint16_t family) override {
    std::vector<RawRoute> rows;
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(family, &table) != NO_ERROR || !table) return rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& row = table->Table[i];
      rows.push_back(
          RawRoute{row.InterfaceIndex, row.Metric, row.DestinationPrefix.PrefixLength, from_sockaddr(row.NextHop)});
    }
    FreeMibTable(table);
    return rows;
  }

  std::vector<RawAdapter> adapters() override {
    std::vector<RawAdapter> rows;
    auto buffer = fetch_adapter_buffer([](std::vector<std::byte>& bytes, std::uint32_t& size) -> std::uint32_t {
      ULONG length = size;
      ULONG rc = GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr,
                                      reinterpret_cast<PIP_ADAPTER_ADDRESSES>(bytes.data()), &length);
      size = length;
      return rc;
    });
    if (!buffer) return rows;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data()); a; a = a->Next) {
      RawAdapter row;
      row.if_index = a->IfIndex;
      row.ipv6_if_index = a->Ipv6IfIndex;
      row.name = adapter_name_from_utf16(reinterpret_cast<const char16_t*>(a->FriendlyName));
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
        row.unicast.push_back(RawUnicastAddress{from_sockaddr(u->Address.lpSockaddr), u->OnLinkPrefixLength});
      GUID guid;
      if (ConvertInterfaceLuidToGuid(&a->Luid, &guid) == NO_ERROR) row.guid = guid_bytes(guid);
      row.if_type = a->IfType;
      row.up = a->OperStatus == IfOperStatusUp;
      row.ipv4_metric = a->Ipv4Metric;
      row.ipv6_metric = a->Ipv6Metric;
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::vector<RawNeighbor> neighbor_table(std::uint16_t family) override {
    std::vector<RawNeighbor> rows;
    PMIB_IPNET_TABLE2 table = nullptr;
    if (GetIpNetTable2(family, &table) != NO_ERROR || !table) return rows;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPNET_ROW2& row = table->Table[i];
      ULONG length = std::min<ULONG>(row.PhysicalAddressLength, sizeof row.PhysicalAddress);
      rows.push_back(RawNeighbor{row.InterfaceIndex, from_sockaddr(row.Address),
                                 std::vector<std::uint8_t>(row.PhysicalAddress, row.PhysicalAddress + length)});
    }
    FreeMibTable(table);
    return rows;
  }

  RawWlanTable wlan_connections() override {
    RawWlanTable table;
    DWORD negotiated = 0;
    HANDLE client = nullptr;
    if (WlanOpenHandle(kWlanClientVersion, nullptr, &negotiated, &client) != ERROR_SUCCESS) return table;
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    if (WlanEnumInterfaces(client, nullptr, &list) == ERROR_SUCCESS && list) {
      std::vector<InterfaceGuid> interfaces;
      for (DWORD i = 0; i < list->dwNumberOfItems; ++i)
        interfaces.push_back(guid_bytes(list->InterfaceInfo[i].InterfaceGuid));
      table = wlan_rows(
          interfaces,
          [&](const InterfaceGuid& bytes) {
            GUID guid;
            std::memcpy(&guid, bytes.data(), sizeof guid);
            WlanQueryAnswer answer;
            DWORD size = 0;
            PWLAN_CONNECTION_ATTRIBUTES attributes = nullptr;
            // Fails for an interface that is not associated, and with ERROR_ACCESS_DENIED where
            // the user has not allowed this program location access.
            answer.status = WlanQueryInterface(client, &guid, wlan_intf_opcode_current_connection, nullptr, &size,
                                               reinterpret_cast<PVOID*>(&attributes), nullptr);
            if (answer.status == ERROR_SUCCESS && attributes) {
              const auto& association = attributes->wlanAssociationAttributes;
              RawWlanConnection row;
              row.ssid_length = association.dot11Ssid.uSSIDLength;
              std::memcpy(row.ssid.data(), association.dot11Ssid.ucSSID, row.ssid.size());
              std::memcpy(row.bssid.data(), association.dot11Bssid, row.bssid.size());
              answer.connection = row;
            }
            if (attributes) WlanFreeMemory(attributes);
            return answer;
          },
          denial_logged_, kNetworkSensorLogTarget);
      WlanFreeMemory(list);
    }
    WlanCloseHandle(client, nullptr);
    return table;
  }

 private:
  bool denial_logged_ = false;
};

}  // namespace

std::shared_ptr<NetworkTables> make_platform_network_tables() { return std::make_shared<WindowsNetworkTables>(); }

}  // namespace varn::sensors
