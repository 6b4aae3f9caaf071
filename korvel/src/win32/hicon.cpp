#include "win32/hicon.hpp"

#include "win32/icon_pixels.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace korvel::win32 {

namespace {
std::string failed(const char* call) {
  return std::string(call) + " failed (os error " + std::to_string(GetLastError()) + ")";
}
}  // namespace

Result<HICON> make_hicon(const Image& picture, int cx, int cy) {
  if (!picture.valid()) return err("the picture has no pixels");
  if (cx <= 0 || cy <= 0) return err("the icon has no size");
  Image scaled = scale_image(picture, static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
  std::vector<std::uint8_t> bgra = to_bgra(scaled);

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = cx;
  header.bV5Height = -cy;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour || !bits) return err(failed("CreateDIBSection"));
  std::copy(bgra.begin(), bgra.end(), static_cast<std::uint8_t*>(bits));
  // The alpha channel decides; an all-zero mask keeps every pixel.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>((cx + 15) / 16 * 2) * cy, 0);
  HBITMAP mask = CreateBitmap(cx, cy, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  std::string error = icon ? "" : failed("CreateIconIndirect");
  if (mask) DeleteObject(mask);
  DeleteObject(colour);
  if (!icon) return err(error);
  return icon;
}

}  // namespace korvel::win32
