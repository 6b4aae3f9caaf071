#pragma once
// HICONs from straight RGBA pictures, for the tray and the windows. Windows only.
#include <korvel/image.hpp>
#include <korvel/result.hpp>

#include <windows.h>

namespace korvel::win32 {

// The picture scaled to cx x cy as a 32-bit icon with its alpha channel.
Result<HICON> make_hicon(const Image& picture, int cx, int cy);

}  // namespace korvel::win32
