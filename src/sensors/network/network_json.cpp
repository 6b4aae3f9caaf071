#include "sensors/network/network_json.hpp"

namespace varn::sensors {
namespace {

base::json::Json optional_text(const std::optional<std::string>& text) {
  return text ? base::json::Json(*text) : base::json::Json(nullptr);
}

// Field writers of the item's members.
void put_text_list_value(base::json::Json& object, std::string_view key, const std::vector<std::string>& texts) {
  object[std::string(key)] = texts;
}
void put_flag_value(base::json::Json& object, std::string_view key, bool flag) { object[std::string(key)] = flag; }

base::json::Json network_connection_to_json(const NetworkConnection& c) {
  base::json::Json out = base::json::Json::object();
  out["interfaceName"] = c.interface_name;
  out["interfaceKind"] = c.interface_kind;
  out["isDefault"] = c.is_default;
  out["isVpn"] = c.is_vpn;
  out["gatewayIp"] = optional_text(c.gateway_ip);
  out["gatewayMac"] = optional_text(c.gateway_mac);
  out["subnets"] = c.subnets;
  out["ssid"] = optional_text(c.ssid);
  out["bssid"] = optional_text(c.bssid);
  return out;
}

}  // namespace

NetworkActivityItem network_item_from_connection(const NetworkConnection& connection) {
  NetworkActivityItem item;
  item.is_default = connection.is_default;
  item.gateway_ip = connection.gateway_ip;
  item.gateway_mac = connection.gateway_mac;
  item.subnets = connection.subnets;
  if (connection.ssid) item.ssids.push_back(*connection.ssid);
  if (connection.bssid) item.bssids.push_back(*connection.bssid);
  return item;
}

std::vector<NetworkActivityItem> network_items_from_info(const NetworkInfo& info) {
  std::vector<NetworkActivityItem> items;
  items.reserve(info.connections.size());
  for (const NetworkConnection& c : info.connections) items.push_back(network_item_from_connection(c));
  return items;
}

base::json::Json network_info_to_json(const NetworkInfo& info) {
  base::json::Json out = base::json::Json::object();
  out["connected"] = info.connected;
  base::json::Json connections = base::json::Json::array();
  for (const NetworkConnection& c : info.connections) connections.push_back(network_connection_to_json(c));
  out["connections"] = std::move(connections);
  out["wifiIdentityDenied"] = info.wifi_identity_denied;
  out["error"] = optional_text(info.error);
  return out;
}

std::string write_network_info(const NetworkInfo& info) { return base::json::write(network_info_to_json(info)); }
std::string write_network_connection(const NetworkConnection& connection) {
  return base::json::write(network_connection_to_json(connection));
}
std::string network_info_reply(const NetworkInfo& info) { return write_network_info(info); }

namespace {
base::json::Json item_members(const NetworkActivityItem& item) {
  base::json::Json out = base::json::Json::object();
  put_flag_value(out, "default", item.is_default);
  if (item.gateway_ip) out["gatewayIp"] = *item.gateway_ip;
  if (item.gateway_mac) out["gatewayMac"] = *item.gateway_mac;
  put_text_list_value(out, "subnets", item.subnets);
  put_text_list_value(out, "ssids", item.ssids);
  put_text_list_value(out, "bssids", item.bssids);
  return out;
}
}  // namespace

base::json::Json network_item_to_value(const NetworkActivityItem& item) {
  return base::json::sorted(item_members(item));
}
std::string write_network_item(const NetworkActivityItem& item) { return base::json::write(item_members(item)); }

}  // namespace varn::sensors
