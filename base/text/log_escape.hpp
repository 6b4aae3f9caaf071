#pragma once
// Makes an outside text safe for one log line: control characters (C0, DEL, C1, U+2028,
// U+2029), the bidirectional controls and ill-formed bytes are written as escapes, so a text
// can neither end the line, forge another one, nor reorder how the line reads.
#include <string>
#include <string_view>

namespace base::text {

// "\n", "\r", "\t" for those three; "\x1b"-style for other single bytes (ill-formed ones too);
// "\u{85}"-style for the control code points above U+007F.
std::string escape_for_log(std::string_view s);

}  // namespace base::text
