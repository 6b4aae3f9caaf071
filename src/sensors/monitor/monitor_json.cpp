/*
 * Builds the JSON forms of monitor records. monitor_list_value turns each MonitorInfo into an
 * object holding every field, and writes an absent manufacture week or year as null;
 * write_monitor_list serialises that array. recognized_monitor_items keeps only the recognised
 * records and projects each one into a MonitorActivityItem. That item is written in declaration
 * order through write_monitor_items_entry, or in ascending key order through
 * monitor_item_to_value, and both forms leave absent optional members out. The write_* and put_*
 * helpers are the field writers these forms share.
 */
#include "sensors/monitor/monitor_json.hpp"

namespace varn::sensors {
namespace {

// serialNumber and productCode are always written, and each optional member only when it is set.
// Because week and year are checked before the call, the helper never writes null here, unlike in
// monitor_list_value.
base::json::Json item_object(const MonitorActivityItem& item) {
  base::json::Json object = base::json::Json::object();
  write_text_entry(object, "serialNumber", item.serial_number);
  write_text_entry(object, "productCode", item.product_code);
  if (item.display_name) write_text_entry(object, "displayName", *item.display_name);
  if (item.manufacturer_id) write_text_entry(object, "manufacturerId", *item.manufacturer_id);
  if (item.manufacture_week) write_manufacture_week_entry(object, item.manufacture_week);
  if (item.manufacture_year) write_manufacture_year_entry(object, item.manufacture_year);
  return object;
}

}  // namespace

void write_text_entry(base::json::Json& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = std::string(text);
}

void write_manufacture_week_entry(base::json::Json& object, std::optional<std::uint8_t> week) {
  object["manufactureWeek"] = week ? base::json::Json(*week) : base::json::Json(nullptr);
}

void write_manufacture_year_entry(base::json::Json& object, std::optional<std::uint16_t> year) {
  object["manufactureYear"] = year ? base::json::Json(*year) : base::json::Json(nullptr);
}

void put_text_value(JsonValue& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = std::string(text);
}

// Callers pass a value already unwrapped from an optional, so the text is written unconditionally,
// just as put_text_value does.
void put_optional_text_value(JsonValue& object, std::string_view key, const std::string& text) {
  put_text_value(object, key, text);
}

void put_manufacture_week_value(JsonValue& object, std::uint8_t week) { object["manufactureWeek"] = week; }
void put_manufacture_year_value(JsonValue& object, std::uint16_t year) { object["manufactureYear"] = year; }

std::string write_monitor_list(const std::vector<MonitorInfo>& list) {
  return base::json::write(monitor_list_value(list));
}

// A record with no week gets "manufactureWeek": null rather than a missing key, so every object in
// the array has the same thirteen members.
base::json::Json monitor_list_value(const std::vector<MonitorInfo>& list) {
  base::json::Json array = base::json::Json::array();
  for (const auto& info : list) {
    base::json::Json object = base::json::Json::object();
    write_text_entry(object, "deviceName", info.device_name);
    write_text_entry(object, "deviceString", info.device_string);
    write_text_entry(object, "deviceId", info.device_id);
    write_text_entry(object, "monitorName", info.monitor_name);
    write_text_entry(object, "manufacturer", info.manufacturer);
    write_text_entry(object, "manufacturerId", info.manufacturer_id);
    write_text_entry(object, "productCode", info.product_code);
    write_text_entry(object, "serialNumber", info.serial_number);
    write_manufacture_week_entry(object, info.manufacture_week);
    write_manufacture_year_entry(object, info.manufacture_year);
    write_text_entry(object, "edidHex", info.edid_hex);
    object["rawEdidLen"] = info.raw_edid_len;
    object["unrecognized"] = info.unrecognized;
    array.push_back(std::move(object));
  }
  return array;
}

MonitorActivityItem monitor_item_from_info(const MonitorInfo& info) {
  MonitorActivityItem item;
  item.serial_number = info.serial_number;
  item.product_code = info.product_code;
  // An empty monitor name or manufacturer id becomes an absent member, so the activity item never
  // carries an empty string for those two.
  if (!info.monitor_name.empty()) item.display_name = info.monitor_name;
  if (!info.manufacturer_id.empty()) item.manufacturer_id = info.manufacturer_id;
  item.manufacture_week = info.manufacture_week;
  item.manufacture_year = info.manufacture_year;
  return item;
}

std::vector<MonitorActivityItem> recognized_monitor_items(const std::vector<MonitorInfo>& list) {
  std::vector<MonitorActivityItem> items;
  for (const auto& info : list) {
    // Unrecognised records are dropped here, but they still appear in monitor_list_value with
    // unrecognized set to true.
    if (!info.unrecognized) items.push_back(monitor_item_from_info(info));
  }
  return items;
}

void write_monitor_items_entry(base::json::Json& object, std::string_view key,
                               const std::vector<MonitorActivityItem>& items) {
  base::json::Json array = base::json::Json::array();
  for (const auto& item : items) array.push_back(item_object(item));
  object[std::string(key)] = std::move(array);
}

JsonValue monitor_item_to_value(const MonitorActivityItem& item) {
  // Keys go in ascending byte order: displayName, manufactureWeek, manufactureYear,
  // manufacturerId, productCode, serialNumber. "manufactureW" and "manufactureY" come before
  // "manufacturer" because uppercase letters sort before 'r'. A new member must be inserted at its
  // sorted place.
  JsonValue object = JsonValue::object();
  if (item.display_name) put_optional_text_value(object, "displayName", *item.display_name);
  if (item.manufacture_week) put_manufacture_week_value(object, *item.manufacture_week);
  if (item.manufacture_year) put_manufacture_year_value(object, *item.manufacture_year);
  if (item.manufacturer_id) put_optional_text_value(object, "manufacturerId", *item.manufacturer_id);
  put_text_value(object, "productCode", item.product_code);
  put_text_value(object, "serialNumber", item.serial_number);
  return object;
}

}  // namespace varn::sensors
