#pragma once
// JSON forms of the monitor records and the field writers they share with other records.
#include "base/json/write.hpp"
#include "sensors/monitor/monitor_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sensors {

// A JSON value built member by member; its members are inserted in ascending byte order of
// the keys, so it reads the same written plainly or with json::write_sorted.
using JsonValue = base::json::Json;

// The compact array of MonitorInfo objects: the reply of "get_monitor_info" and the payload of
// "monitors-updated".
std::string write_monitor_list(const std::vector<MonitorInfo>& list);
base::json::Json monitor_list_value(const std::vector<MonitorInfo>& list);

MonitorActivityItem monitor_item_from_info(const MonitorInfo& info);
// The items of the recognised records, in list order.
std::vector<MonitorActivityItem> recognized_monitor_items(const std::vector<MonitorInfo>& list);

// Writer form: `key` and an array of items, members in declaration order, absent ones left out.
void write_monitor_items_entry(base::json::Json& object, std::string_view key,
                               const std::vector<MonitorActivityItem>& items);
// Value form: the same members in ascending key order.
JsonValue monitor_item_to_value(const MonitorActivityItem& item);

// Field writers into an object being written, whose callers insert its keys in declaration order.
void write_text_entry(base::json::Json& object, std::string_view key, std::string_view text);
void write_manufacture_week_entry(base::json::Json& object, std::optional<std::uint8_t> week);
void write_manufacture_year_entry(base::json::Json& object, std::optional<std::uint16_t> year);
// Field writers into a JSON value whose callers insert its keys in ascending order.
void put_text_value(JsonValue& object, std::string_view key, std::string_view text);
void put_optional_text_value(JsonValue& object, std::string_view key, const std::string& text);
void put_manufacture_week_value(JsonValue& object, std::uint8_t week);
void put_manufacture_year_value(JsonValue& object, std::uint16_t year);

}  // namespace varn::sensors
