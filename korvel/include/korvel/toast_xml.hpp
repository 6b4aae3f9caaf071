#pragma once
// The XML content of a desktop toast. Titles and bodies come from the service (desk, floor and
// office names), so every text is escaped before it becomes part of the document.
#include <korvel/services.hpp>

#include <string>
#include <string_view>

namespace korvel {

// Text escaped for XML 1.0 element content and attribute values: &, <, >, " and ' become
// entities; characters XML 1.0 cannot carry at all (C0 controls other than tab, line feed and
// carriage return, U+FFFE, U+FFFF) are left out; ill-formed UTF-8 becomes U+FFFD.
std::string escape_xml(std::string_view text);

// A generic toast with the title and the body as its two text lines; a persistent one is a
// reminder, and each action a button.
std::string toast_xml(const Notification& notification);

}  // namespace korvel
