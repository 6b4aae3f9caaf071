#pragma once
// Small UTF helpers for texts that come from the network stack (SSIDs, interface names).
#include <string>
#include <string_view>

namespace varn::sensors {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

}  // namespace varn::sensors
