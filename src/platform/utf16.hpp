#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary. Both directions are lossy on bad input:
// an unpaired surrogate or an invalid UTF-8 sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace varn::platform {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace varn::platform
