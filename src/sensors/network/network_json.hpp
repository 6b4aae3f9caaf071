#pragma once
// JSON forms of the network picture and of its activity items.
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "sensors/network/network_info.hpp"

namespace varn::sensors {

NetworkActivityItem network_item_from_connection(const NetworkConnection& connection);
std::vector<NetworkActivityItem> network_items_from_info(const NetworkInfo& info);

base::json::Json network_info_to_json(const NetworkInfo& info);
std::string write_network_info(const NetworkInfo& info);
std::string write_network_connection(const NetworkConnection& connection);
// Value form for larger JSON values (keys in ascending byte order once written).
base::json::Json network_item_to_value(const NetworkActivityItem& item);
// Text form for the activity request body (keys in declaration order).
std::string write_network_item(const NetworkActivityItem& item);
// The reply body of "get_network_info".
std::string network_info_reply(const NetworkInfo& info);

}  // namespace varn::sensors
