/*
 * Checks the two JSON forms of a network item built from a connection. The dedicated writer keeps
 * its own member order, while the generic value writer is expected to emit keys in alphabetical
 * order. Both forms carry the same members. A connection's absent gateway MAC is dropped from the
 * item but written as null in the connection form.
 */
#include "sensors/network/network_json.hpp"

#include <gtest/gtest.h>

namespace varn::sensors {
namespace {

TEST(NetworkItem, BothFormsCarryTheSameMembersAndLeaveOutAbsentGateways) {
  NetworkConnection full{
      "Wi-Fi", "wifi", true, false, "10.0.0.1", "0a:1b:2c:3d:4e:5f", {"10.0.0.0/24"}, "Café", "aa:bb:cc:dd:ee:ff"};
  // bare has no MAC, SSID or BSSID and no subnets, so its item drops gatewayMac and gives the list
  // members as empty arrays.
  NetworkConnection bare{"tun0", "tunnel", false, true, "10.8.0.1", std::nullopt, {}, std::nullopt, std::nullopt};

  EXPECT_EQ(write_network_item(network_item_from_connection(full)),
            R"({"default":true,"gatewayIp":"10.0.0.1","gatewayMac":"0a:1b:2c:3d:4e:5f","subnets":["10.0.0.0/24"],)"
            R"("ssids":["Café"],"bssids":["aa:bb:cc:dd:ee:ff"]})");
  EXPECT_EQ(base::json::write(network_item_to_value(network_item_from_connection(full))),
            R"({"bssids":["aa:bb:cc:dd:ee:ff"],"default":true,"gatewayIp":"10.0.0.1","gatewayMac":"0a:1b:2c:3d:4e:5f",)"
            R"("ssids":["Café"],"subnets":["10.0.0.0/24"]})");
  EXPECT_EQ(write_network_item(network_item_from_connection(bare)),
            R"({"default":false,"gatewayIp":"10.8.0.1","subnets":[],"ssids":[],"bssids":[]})");
  EXPECT_EQ(base::json::write(network_item_to_value(network_item_from_connection(bare))),
            R"({"bssids":[],"default":false,"gatewayIp":"10.8.0.1","ssids":[],"subnets":[]})");

  EXPECT_EQ(write_network_connection(bare),
            R"({"interfaceName":"tun0","interfaceKind":"tunnel","isDefault":false,"isVpn":true,"gatewayIp":"10.8.0.1",)"
            R"("gatewayMac":null,"subnets":[],"ssid":null,"bssid":null})");
}

}  // namespace
}  // namespace varn::sensors
