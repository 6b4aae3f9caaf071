#pragma once
// The network sensor's plain value types. Their JSON forms live with the snapshot code.
#include <optional>
#include <string>
#include <vector>

namespace varn::sensors {

// One interface that is up and carries a default route.
struct NetworkConnection {
  std::string interface_name;
  std::string interface_kind;  // "wifi", "ethernet", "tunnel" or "other"
  bool is_default = false;
  bool is_vpn = false;
  std::optional<std::string> gateway_ip;
  std::optional<std::string> gateway_mac;
  std::vector<std::string> subnets;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  friend bool operator==(const NetworkConnection&, const NetworkConnection&) = default;
};

struct NetworkInfo {
  bool connected = false;
  std::vector<NetworkConnection> connections;
  bool wifi_identity_denied = false;
  std::optional<std::string> error;
  friend bool operator==(const NetworkInfo&, const NetworkInfo&) = default;
};

// One connection as the service sees it.
struct NetworkActivityItem {
  bool is_default = false;  // JSON key "default"
  std::optional<std::string> gateway_ip;
  std::optional<std::string> gateway_mac;
  std::vector<std::string> subnets;
  std::vector<std::string> ssids;
  std::vector<std::string> bssids;
  friend bool operator==(const NetworkActivityItem&, const NetworkActivityItem&) = default;
};

}  // namespace varn::sensors
