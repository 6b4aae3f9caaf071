#include "sensors/monitor/monitor_json.hpp"

#include <gtest/gtest.h>

namespace varn::sensors {
namespace {

MonitorInfo dell() {
  MonitorInfo info;
  info.device_name = "\\\\.\\DISPLAY1\\Monitor0";
  info.device_string = "Generic PnP Monitor";
  info.device_id = "\\\\?\\DISPLAY#DEL4321#5&1&0&UID1#{g}";
  info.monitor_name = "DELL \"U\"";
  info.manufacturer = "Dell (DEL)";
  info.manufacturer_id = "DEL";
  info.product_code = "4321";
  info.serial_number = "00000001";
  info.manufacture_week = 0;
  info.manufacture_year = 2020;
  info.edid_hex = "00ff";
  info.raw_edid_len = 2;
  return info;
}

TEST(MonitorJson, ListHasThirteenKeysInOrder) {
  MonitorInfo bare;
  bare.device_name = "caf\xC3\xA9\x01";
  bare.unrecognized = true;
  EXPECT_EQ(write_monitor_list({}), "[]");
  const std::string expected =
      R"j([{"deviceName":"\\\\.\\DISPLAY1\\Monitor0","deviceString":"Generic PnP Monitor",)j"
      R"j("deviceId":"\\\\?\\DISPLAY#DEL4321#5&1&0&UID1#{g}","monitorName":"DELL \"U\"",)j"
      R"j("manufacturer":"Dell (DEL)","manufacturerId":"DEL","productCode":"4321","serialNumber":"00000001",)j"
      R"j("manufactureWeek":0,"manufactureYear":2020,"edidHex":"00ff","rawEdidLen":2,"unrecognized":false},)j"
      R"j({"deviceName":"caf)j"
      "\xC3\xA9"
      R"j(\u0001","deviceString":"","deviceId":"","monitorName":"",)j"
      R"j("manufacturer":"","manufacturerId":"","productCode":"","serialNumber":"","manufactureWeek":null,)j"
      R"j("manufactureYear":null,"edidHex":"","rawEdidLen":0,"unrecognized":true}])j";
  EXPECT_EQ(write_monitor_list({dell(), bare}), expected);
}

TEST(MonitorJson, InvalidUtf8NeverBreaksTheWriter) {
  MonitorInfo info;
  info.monitor_name = "bad \xC3 byte \xFF";
  const std::string text = write_monitor_list({info});
  EXPECT_NE(text.find("\"monitorName\":\"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(MonitorJson, ItemFormsOmitAbsentMembers) {
  MonitorInfo no_name = dell();
  no_name.monitor_name = "";
  no_name.manufacturer_id = "";
  MonitorInfo no_dates = dell();
  no_dates.manufacture_week.reset();
  no_dates.manufacture_year.reset();
  const struct {
    const char* label;
    MonitorInfo info;
    const char* writer;
    const char* value;
  } cases[] = {
      {"full", dell(),
       R"j({"m":[{"serialNumber":"00000001","productCode":"4321","displayName":"DELL \"U\"","manufacturerId":"DEL","manufactureWeek":0,"manufactureYear":2020}]})j",
       R"j({"displayName":"DELL \"U\"","manufactureWeek":0,"manufactureYear":2020,"manufacturerId":"DEL","productCode":"4321","serialNumber":"00000001"})j"},
      {"no name or maker", no_name,
       R"j({"m":[{"serialNumber":"00000001","productCode":"4321","manufactureWeek":0,"manufactureYear":2020}]})j",
       R"j({"manufactureWeek":0,"manufactureYear":2020,"productCode":"4321","serialNumber":"00000001"})j"},
      {"no dates", no_dates,
       R"j({"m":[{"serialNumber":"00000001","productCode":"4321","displayName":"DELL \"U\"","manufacturerId":"DEL"}]})j",
       R"j({"displayName":"DELL \"U\"","manufacturerId":"DEL","productCode":"4321","serialNumber":"00000001"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const MonitorActivityItem item = monitor_item_from_info(c.info);
    base::json::Json body = base::json::Json::object();
    write_monitor_items_entry(body, "m", {item});
    EXPECT_EQ(base::json::write(body), c.writer);
    EXPECT_EQ(base::json::write(monitor_item_to_value(item)), c.value);
    EXPECT_EQ(base::json::write_sorted(monitor_item_to_value(item)), c.value);
  }
}

TEST(MonitorJson, RecognizedItemsKeepOrderAndDropUnrecognized) {
  MonitorInfo a = dell(), b = dell(), c = dell();
  a.serial_number = "A";
  b.serial_number = "B";
  b.unrecognized = true;
  c.serial_number = "C";
  const auto items = recognized_monitor_items({a, b, c});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].serial_number, "A");
  EXPECT_EQ(items[1].serial_number, "C");
  base::json::Json body = base::json::Json::object();
  write_monitor_items_entry(body, "monitors", {});
  EXPECT_EQ(base::json::write(body), R"j({"monitors":[]})j");
}

}  // namespace
}  // namespace varn::sensors
