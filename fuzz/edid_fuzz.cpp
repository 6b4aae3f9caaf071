// libFuzzer target: the EDID decoders and the whole enumeration over a port whose answers come
// from the input. Any crash, sanitizer report or broken invariant is a finding.
#include "base/text/utf.hpp"
#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/monitor_json.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <map>
#include <tuple>

namespace {

using namespace varn::sensors;
using Bytes = std::vector<std::uint8_t>;

void require(bool ok) {
  if (!ok) std::abort();
}

bool printable_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

class FuzzedPort : public DisplayEnumerationPort {
 public:
  explicit FuzzedPort(FuzzedDataProvider& in) {
    const char* const prefixes[] = {"\\\\?\\DISPLAY#", "\\\\.\\display#", "\\\\?\\", ""};
    auto device_path = [&] {
      return std::string(prefixes[in.ConsumeIntegralInRange<int>(0, 3)]) + in.ConsumeRandomLengthString(24) + "#" +
             in.ConsumeRandomLengthString(12) + "#{g}";
    };
    const int targets = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < targets; ++i) {
      rows_.push_back({device_path(), in.ConsumeRandomLengthString(16), in.ConsumeIntegral<std::uint32_t>()});
    }
    const int adapters = in.ConsumeIntegralInRange<int>(0, 3);
    for (int a = 0; a < adapters; ++a) {
      DisplayAdapter adapter{in.ConsumeRandomLengthString(8), {}};
      const int monitors = in.ConsumeIntegralInRange<int>(0, 3);
      for (int m = 0; m < monitors; ++m) {
        // Reuse a target's path now and then so built-in and name lookups are exercised.
        std::string id = (!rows_.empty() && in.ConsumeBool())
                             ? rows_[in.ConsumeIntegralInRange<std::size_t>(0, rows_.size() - 1)].monitor_device_path
                             : device_path();
        adapter.monitors.push_back({in.ConsumeRandomLengthString(8), in.ConsumeRandomLengthString(8), id});
      }
      adapters_.push_back(std::move(adapter));
    }
    edid_ = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 400));
    bad_edid_ = in.ConsumeRemainingBytes<std::uint8_t>();
  }
  std::vector<DisplayTargetRow> active_targets() override { return rows_; }
  std::vector<DisplayAdapter> display_devices() override { return adapters_; }
  std::optional<Bytes> read_display_value(std::string_view, std::string_view, std::string_view name) override {
    const Bytes& value = name == "EDID" ? edid_ : bad_edid_;
    if (value.empty()) return std::nullopt;
    return value;
  }

 private:
  std::vector<DisplayTargetRow> rows_;
  std::vector<DisplayAdapter> adapters_;
  Bytes edid_, bad_edid_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const EdidBytes edid(data, size);
  require(printable_ascii(edid_descriptor_text(edid, kDisplayNameTag)));
  require(printable_ascii(edid_descriptor_text(edid, kSerialNumberTag)));
  require(edid_manufacturer_id(edid).size() == (size >= 10 ? 3u : 0u));
  require(edid_hex(edid).size() == 2 * size);
  MonitorInfo decoded;
  apply_edid(decoded, edid);
  require(printable_ascii(decoded.monitor_name) && printable_ascii(decoded.serial_number));

  FuzzedDataProvider in(data, size);
  FuzzedPort port(in);
  auto list = enumerate_monitors(port);
  require(list.ok());
  for (auto& info : *list) info.unrecognized = is_unrecognized(info);
  const std::string text = write_monitor_list(*list);
  require(base::text::is_valid_utf8(text));
  base::json::Json body = base::json::Json::object();
  const auto items = recognized_monitor_items(*list);
  write_monitor_items_entry(body, "monitors", items);
  require(base::text::is_valid_utf8(base::json::write(body)));
  for (const auto& item : items)
    require(base::text::is_valid_utf8(base::json::write_sorted(monitor_item_to_value(item))));
  return 0;
}
