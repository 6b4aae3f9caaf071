#include "base/os/device_id.hpp"

#include "base/crypto/crypto.hpp"

#include <algorithm>

namespace base::os {

Result<std::string> read_machine_guid(Registry& registry) {
  auto value = registry.read_value(RegistryHive::LocalMachine, kMachineGuidKey, kMachineGuidValue);
  if (!value.ok()) return err(std::move(value.error().text));
  if (value->type != kRegSz && value->type != kRegExpandSz)
    return err("MachineGuid is not a text value (registry type " + std::to_string(value->type) + ")");
  std::string guid = registry_text(value->data);
  if (guid.empty()) return err("MachineGuid is empty");
  return guid;
}

Result<Id128> parse_machine_id(std::string_view content) {
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Id128 id{};
  bool ok = content.size() == 32;
  for (std::size_t i = 0; ok && i < id.size(); ++i) {
    const int high = digit(content[2 * i]), low = digit(content[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!ok) return err("not a machine id (32 hexadecimal digits)");
  if (id == Id128{}) return err("the machine id is not initialised");
  return id;
}

Result<Id128> app_specific_id(const Id128& machine_id, const Id128& app_id) {
  auto mac = crypto::hmac_sha256(machine_id, app_id);
  if (!mac.ok()) return err(std::move(mac.error()));
  Id128 id{};
  std::copy_n(mac->begin(), id.size(), id.begin());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::string format_guid(const Id128& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[id[i] >> 4];
    text += digits[id[i] & 15];
  }
  return text;
}

}  // namespace base::os
