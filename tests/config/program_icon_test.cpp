// The program icon file that the Windows program file carries as icon group 32512: nine 32-bit
// images from 256 down to 16 pixels, whose 256-pixel image is the default window icon.
#include "config/identity.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varn::config {
namespace {

// A missing file leaves the stream empty, so this returns an empty string, which icon_images turns
// into an empty list.
std::string read_icon_file() {
  std::ifstream in(VARN_PROGRAM_ICON, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Assembles width bytes starting at at as a little-endian number from the last byte down, so bytes
// 01 02 give 0x0201; at() throws past the end.
std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

struct IconImage {
  int size;
  int bit_count;
  std::string data;
};

// Walks the ICO directory: a 6-byte header with reserved 0 and type 1, then 16-byte entries
// holding width at byte 0, bit count at 6, data size at 8 and data offset at 12.
std::vector<IconImage> icon_images(const std::string& file) {
  std::vector<IconImage> images;
  if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return images;
  const std::uint32_t count = le(file, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const int width = static_cast<unsigned char>(file.at(entry));
    const std::uint32_t bytes = le(file, entry + 8, 4), offset = le(file, entry + 12, 4);
    // A stored width of 0 stands for 256 pixels, since one byte cannot hold 256.
    images.push_back({width == 0 ? 256 : width, static_cast<int>(le(file, entry + 6, 2)), file.substr(offset, bytes)});
  }
  return images;
}

// rfind with position 0 only matches at the start, so this tests for the PNG signature prefix.
bool is_png(const std::string& data) { return data.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(ProgramIconTest, NineThirtyTwoBitSizesLargestFirst) {
  const auto images = icon_images(read_icon_file());
  std::vector<int> sizes;
  for (const auto& image : images) {
    sizes.push_back(image.size);
    EXPECT_EQ(image.bit_count, 32) << image.size;
    // PNG entries carry their own header, so only bitmap entries get the header checks below.
    if (is_png(image.data)) continue;
    // A bitmap entry: its header repeats the size (height doubled for the mask) and the depth.
    ASSERT_GE(image.data.size(), 40u) << image.size;
    EXPECT_EQ(le(image.data, 4, 4), static_cast<std::uint32_t>(image.size));
    EXPECT_EQ(le(image.data, 8, 4), static_cast<std::uint32_t>(2 * image.size));
    EXPECT_EQ(le(image.data, 14, 2), 32u);
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 40, 32, 24, 20, 16}));
}

TEST(ProgramIconTest, LargestImageIsTheDefaultWindowIcon) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows program carries its icon as a file resource";
#endif
  const auto images = icon_images(read_icon_file());
  ASSERT_FALSE(images.empty());
  // Only the first, 256-pixel image is decoded, so it must be stored as PNG.
  ASSERT_TRUE(is_png(images[0].data));
  const auto decoded = tray::decode_png(
      {reinterpret_cast<const unsigned char*>(images[0].data.data()), images[0].data.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  const std::vector<std::uint8_t>& pixels = decoded->rgba;
  ASSERT_EQ(decoded->width, 256u);
  ASSERT_EQ(decoded->height, 256u);

  const auto ctx = build_app_context(korvel::AssetTable{});
  const auto& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.rgba.size(), pixels.size());
  // A byte-for-byte match ties the window icon to the file's largest image.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin()));
}

}  // namespace
}  // namespace varn::config
