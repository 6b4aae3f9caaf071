/*
 * Tests the Windows-side helpers against exact expected values: classifying tray icon messages
 * into clicks, encoding and decoding the handover message, building the registry entries for a URL
 * scheme and an app user model id, writing the icon file only when needed, and scaling and
 * reordering icon pixels. Malformed handover messages are built byte by byte with two small
 * helpers. The icon-file test works in a fresh temporary folder and deletes it at the end.
 */
#include "win32/app_user_model.hpp"
#include "win32/handover.hpp"
#include "win32/icon_pixels.hpp"
#include "win32/tray_click.hpp"
#include "win32/url_scheme.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvel::win32 {
namespace {

// Lets a braced byte list be passed where a vector is wanted, such as the rest argument of
// with_header.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> b) { return b; }

// Builds a message that starts with the magic "KVH1" and a four-byte argument count, then appends
// the given bytes unchanged, so each case can break just one part of the message.
std::vector<std::uint8_t> with_header(std::uint32_t count, std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> out = {'K', 'V', 'H', '1'};
  // Byte i is count shifted right by 8*i, so the lowest byte comes first: a count of 1 gives 1, 0,
  // 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The messages the shell sends for one action on an icon, and how many of them act.
TEST(TrayClick, EachClickActsOnceWhateverTheIconsVersion) {
  using namespace tray_event;
  // primary and context are the expected number of Primary and Context results over the whole
  // message sequence of one action, so a click must act once even when the shell sends three
  // messages.
  struct Case {
    const char* why;
    bool version4;
    std::vector<std::uint32_t> messages;
    int primary, context;
  } cases[] = {
      {"a left click, version 4", true, {kLeftDown, kLeftUp, kSelect}, 1, 0},
      {"Enter on the focused icon, version 4", true, {kKeySelect}, 1, 0},
      {"a right click, version 4", true, {kRightDown, kRightUp, kContextMenu}, 0, 1},
      {"a left click, old version", false, {kLeftDown, kLeftUp}, 1, 0},
      {"a right click, old version", false, {kRightDown, kRightUp}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int primary = 0, context = 0;
    for (auto m : c.messages) {
      auto click = tray_click_of(m, c.version4);
      // A bool adds as 0 or 1, so each message counts at most once toward a kind.
      primary += click == TrayClick::Primary;
      context += click == TrayClick::Context;
    }
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(context, c.context);
  }
}

TEST(Handover, RoundTripsArgumentsAndFolderExactly) {
  // The arguments include an empty one, spaces, non-ASCII text, quotes and a trailing backslash,
  // which a quoted command line would struggle to carry. The equality check then demands a
  // byte-exact round trip.
  Handover h{{"C:\\Program Files\\Varn\\plovanti-varn.exe", "plovanti-desktop://auth/callback?code=a b&state=é😀", "",
              "\"quoted\" \\ tail\\"},
             "C:\\Users\\zoë\\Desktop"};
  auto back = decode_handover(encode_handover(h));
  // ASSERT stops the test here, so an error result is never dereferenced on the next line.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, h);
}

TEST(Handover, RefusesMalformedMessages) {
  const auto good = encode_handover({{"a.exe", "x"}, "C:\\"});
  // The variants are the valid message without its last byte, the same message plus one zero byte,
  // and a zero-filled buffer one byte over kMaxHandoverBytes that begins with the valid message.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> oversized(kMaxHandoverBytes + 1, 0);
  std::memcpy(oversized.data(), good.data(), good.size());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  // The cases follow the layout of the magic, the count, each argument as a four-byte length and
  // its bytes, and a length-prefixed folder. For example, "no folder" ends right after the one
  // argument 'a', while the UTF-8 cases end with four zero bytes for an empty folder.
  const Case cases[] = {
      {"empty", {}},
      {"wrong magic", bytes({'K', 'V', 'H', '2', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"no arguments", with_header(0, bytes({0, 0, 0, 0}))},
      {"too many arguments", with_header(kMaxHandoverArgs + 1, {})},
      {"length past the end", with_header(1, bytes({200, 0, 0, 0, 'a'}))},
      {"huge length", with_header(1, bytes({0xff, 0xff, 0xff, 0xff, 'a'}))},
      {"no folder", with_header(1, bytes({1, 0, 0, 0, 'a'}))},
      {"truncated", truncated},
      {"bytes after the end", trailing},
      {"NUL in an argument", with_header(1, bytes({3, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0}))},
      {"invalid UTF-8", with_header(1, bytes({2, 0, 0, 0, 0xc3, 0x28, 0, 0, 0, 0}))},
      {"overlong UTF-8", with_header(1, bytes({2, 0, 0, 0, 0xc0, 0xaf, 0, 0, 0, 0}))},
      {"UTF-16 surrogate in UTF-8", with_header(1, bytes({3, 0, 0, 0, 0xed, 0xa0, 0x80, 0, 0, 0, 0}))},
      {"oversized", oversized},
  };
  // Each case must decode to a failed result.
  for (const auto& c : cases) EXPECT_FALSE(decode_handover(c.data)) << c.name;
}

TEST(UrlScheme, EntriesForTheProgramQuoteThePathAndTheArgument) {
  auto entries = url_scheme_entries("plovanti-desktop", "com.plovanti.client",
                                    R"(\\?\C:\Program Files\Varn\plovanti-varn.exe)");
  ASSERT_TRUE(entries) << entries.error();
  const std::vector<RegistryEntry> expected = {
      {R"(Software\Classes\plovanti-desktop)", "", "URL:com.plovanti.client protocol"},
      {R"(Software\Classes\plovanti-desktop)", "URL Protocol", ""},
      {R"(Software\Classes\plovanti-desktop\DefaultIcon)", "", R"(C:\Program Files\Varn\plovanti-varn.exe,0)"},
      {R"(Software\Classes\plovanti-desktop\shell\open\command)", "",
       R"("C:\Program Files\Varn\plovanti-varn.exe" "%1")"},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(UrlScheme, VerbatimPrefixGoesOnlyBeforeADrivePath) {
  // The prefix is removed only before a drive letter, a colon and a further path. UNC, volume and
  // bare-drive forms keep it.
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\C:\a\b.exe)", R"(C:\a\b.exe)"},
      {R"(\\?\z:\b.exe)", R"(z:\b.exe)"},
      {R"(C:\a\b.exe)", R"(C:\a\b.exe)"},
      {R"(\\?\UNC\server\share\b.exe)", R"(\\?\UNC\server\share\b.exe)"},
      {R"(\\?\Volume{1234}\b.exe)", R"(\\?\Volume{1234}\b.exe)"},
      {R"(\\?\C:)", R"(\\?\C:)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_verbatim_prefix(in), out) << in;
}

TEST(UrlScheme, RefusesSchemesAndPathsThatWouldEscapeTheirPlace) {
  // Refused are an empty name, a leading digit, separators, "..", and a space. Accepted names
  // start with a letter and may go on with letters, digits, '+', '.' and '-'.
  for (const char* scheme : {"", "1abc", "a\\b", "a/b", "..", "a b", "plovanti-desktop\\shell"})
    EXPECT_FALSE(url_scheme_entries(scheme, "id", "C:\\p.exe")) << scheme;
  for (const char* scheme : {"a", "plovanti-desktop", "x+y.z-1"}) EXPECT_TRUE(valid_scheme(scheme)) << scheme;
  // A double quote in the path would end the quoted path in the command early, so it is refused,
  // as is an empty path.
  EXPECT_FALSE(url_scheme_entries("a", "id", "C:\\evil\" \"x.exe"));
  EXPECT_FALSE(url_scheme_entries("a", "id", ""));
}

TEST(AppUserModel, EntriesAreTheNameAndTheIconAsExpandableTexts) {
  auto entries = app_user_model_entries("com.plovanti.client", "plovanti Varn");
  ASSERT_TRUE(entries) << entries.error();
  const std::vector<RegistryEntry> expected = {
      {R"(Software\Classes\AppUserModelId\com.plovanti.client)", "DisplayName", "plovanti Varn", true},
      {R"(Software\Classes\AppUserModelId\com.plovanti.client)", "IconUri",
       R"(%LOCALAPPDATA%\com.plovanti.client\icon-256.png)", true},
  };
  EXPECT_EQ(*entries, expected);
  // 128 characters is the longest id accepted; 129 is refused.
  const std::string too_long(129, 'a'), longest(128, 'a');
  for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a\\b"),
                                std::string("a/b"), std::string("a b"), std::string("a\"b"), too_long})
    EXPECT_FALSE(app_user_model_entries(id, "x")) << id;
  for (const std::string& id : {std::string("com.plovanti.client"), std::string("A-b_c.1"), longest})
    EXPECT_TRUE(valid_app_user_model_id(id)) << id;
}

TEST(AppUserModel, IconFileIsWrittenOnlyWhenMissingOrDifferent) {
  namespace fs = std::filesystem;
  // The file sits two folders below a directory that does not yet exist, so the first write must
  // create the missing folders to succeed.
  const fs::path dir = fs::temp_directory_path() / ("korvel-icon-test-" + std::to_string(std::rand()));
  const fs::path file = dir / "id" / "icon-256.png";
  auto content = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 7};
  const std::vector<std::uint8_t> longer = {0x89, 'P', 'N', 'G', 0, 7, 8};
  const std::vector<std::uint8_t> other = {0x89, 'P', 'N', 'X', 0, 7};
  struct Step {
    const std::vector<std::uint8_t>& bytes;
    bool written;
  };
  // Rewriting the same bytes is skipped. A longer file, a shorter one whose bytes are a prefix of
  // the old, and one of equal length with a single byte changed must each be written.
  const Step steps[] = {{png, true}, {png, false}, {longer, true}, {png, true}, {other, true}, {other, false}};
  for (const auto& step : steps) {
    auto r = write_file_if_different(file, step.bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, step.written);
    // The content is checked after skipped writes too, so a skip must leave the old file intact.
    EXPECT_EQ(content(), std::string(step.bytes.begin(), step.bytes.end()));
  }
  // An ASSERT failure returns early, so the folder is left behind in that case.
  fs::remove_all(dir);
}

Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image img{{}, w, h};
  // Appends w*h pixels of four bytes each in r, g, b, a order.
  for (std::uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, a});
  return img;
}

TEST(IconPixels, ScalingKeepsAUniformPictureAndWeighsByAlpha) {
  auto white = scale_image(filled(1024, 1024, 255, 255, 255, 255), 16, 16);
  ASSERT_TRUE(white.valid());
  EXPECT_EQ(white, filled(16, 16, 255, 255, 255, 255));
  EXPECT_EQ(scale_image(filled(44, 44, 0, 0, 0, 0), 20, 20), filled(20, 20, 0, 0, 0, 0));

  // Left half opaque red, right half fully transparent blue: the transparent colour lends nothing.
  Image half{{}, 2, 1};
  // Colour is weighted by alpha, so red = (255*255 + 0*0)/255 = 255 and blue = (0*255 + 255*0)/255
  // = 0. Alpha is the plain mean, 127.5, which is expected to round to 128.
  half.rgba = {255, 0, 0, 255, 0, 0, 255, 0};
  auto one = scale_image(half, 1, 1);
  EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  // An empty source image must give an invalid result, not an image of 16 by 16.
  EXPECT_FALSE(scale_image(Image{}, 16, 16).valid());
}

TEST(IconPixels, BgraSwapsRedAndBlueOnly) {
  Image img{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
  // Each four-byte pixel has its first and third bytes swapped: 1, 2, 3, 4 becomes 3, 2, 1, 4.
  EXPECT_EQ(to_bgra(img), (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

}  // namespace
}  // namespace korvel::win32
