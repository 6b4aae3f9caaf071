#include <korvel/toast_xml.hpp>

#include "base/text/utf.hpp"

namespace korvel {

namespace {

bool xml_can_carry(std::int32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t cp = base::text::decode_utf8(text, pos);
    if (cp < 0) {
      base::text::append_utf8(out, base::text::kReplacement);
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (xml_can_carry(cp)) out.append(text.substr(start, pos - start));
        break;
    }
  }
  return out;
}

std::string toast_xml(const Notification& notification) {
  std::string xml = notification.persistent ? "<toast scenario=\"reminder\">" : "<toast>";
  xml += "<visual><binding template=\"ToastGeneric\"><text>" + escape_xml(notification.title) + "</text><text>" +
         escape_xml(notification.body) + "</text></binding></visual>";
  if (!notification.actions.empty()) {
    xml += "<actions>";
    for (const auto& action : notification.actions)
      xml += "<action content=\"" + escape_xml(action.label) + "\" arguments=\"" + escape_xml(action.arguments) +
             "\"/>";
    xml += "</actions>";
  }
  return xml + "</toast>";
}

}  // namespace korvel
