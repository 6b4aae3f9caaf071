#pragma once
// An in-memory DisplayEnumerationPort: scripted targets, devices and registry values.
#include "sensors/monitor/display_port.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace varn::sensors::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(VARN_TEST_FIXTURES) + "/edid/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FakeDisplayPort : public DisplayEnumerationPort {
 public:
  std::vector<DisplayTargetRow> targets;
  std::vector<DisplayAdapter> adapters;
  std::map<std::tuple<std::string, std::string, std::string>, Bytes> values;  // model, instance, name
  std::vector<std::string> reads;                                             // value names asked for

  std::vector<DisplayTargetRow> active_targets() override { return targets; }
  std::vector<DisplayAdapter> display_devices() override { return adapters; }
  std::optional<Bytes> read_display_value(std::string_view model, std::string_view instance,
                                          std::string_view value_name) override {
    reads.emplace_back(value_name);
    auto it = values.find({std::string(model), std::string(instance), std::string(value_name)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace varn::sensors::testing
