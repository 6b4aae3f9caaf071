#include "app/app_fixture.hpp"

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "tray/tray.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

namespace varn {
namespace {

using korvel::MenuItem;

const MenuItem& first_line(const korvel::Menu& m) { return std::get<MenuItem>(m.items.at(0)); }

void expect_shape(const korvel::Menu& m) {
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<korvel::Separator>(m.items[1]));
  EXPECT_EQ(std::get<MenuItem>(m.items[2]), (MenuItem{"show", "Open Dashboard", true, std::nullopt}));
  EXPECT_FALSE(first_line(m).accelerator);
}

TEST(TrayTest, MenuFirstLineFollowsTheThreeFlags) {
  struct Case {
    bool running, signed_in, activating;
    const char* id;
    std::string label;
    bool enabled;
  };
  const std::array cases{
      Case{true, true, false, "status", "\xE2\x97\x8F plovanti Varn is running", false},
      Case{true, true, true, "status", "\xE2\x97\x8F plovanti Varn is running", false},
      Case{false, true, true, "status", "\xE2\x97\x8B Not running  \xE2\x80\x94  detection unavailable", false},
      Case{false, false, true, "status", "\xE2\x97\x8B Activating this device\xE2\x80\xA6", false},
      Case{true, false, true, "status", "\xE2\x97\x8B Activating this device\xE2\x80\xA6", false},
      Case{true, false, false, "sign-in", "Sign in to plovanti Varn", true},
      Case{false, false, false, "sign-in", "Sign in to plovanti Varn", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = tray::build_tray_menu({.running = c.running, .signed_in = c.signed_in, .activating = c.activating});
    ASSERT_TRUE(m);
    expect_shape(*m);
    EXPECT_EQ(first_line(*m).id, c.id);
    EXPECT_EQ(first_line(*m).text, c.label);
    EXPECT_EQ(first_line(*m).enabled, c.enabled);
  }
  EXPECT_EQ(first_line(*tray::build_tray_menu({.signed_in = true})).text.size(), 43u);
  EXPECT_EQ(first_line(*tray::build_tray_menu({.activating = true})).text.size(), 29u);
}

TEST(TrayTest, PicturesAreTheCompiledInMarks) {
  auto pictures = tray::decode_tray_pictures();
  ASSERT_TRUE(pictures) << pictures.error();
  struct Case {
    const korvel::Image& image;
    std::uint32_t size;
    std::uint8_t grey;
  };
  for (const auto& c : {Case{(*pictures)->signed_in.image(), 44, 0}, Case{(*pictures)->signed_out.image(), 44, 255}}) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(c.image.valid());
    EXPECT_EQ(c.image.width, c.size);
    EXPECT_EQ(c.image.height, c.size);
    // The mark in its colour, outlined in the other one (contrast_test.cpp): greys only.
    std::size_t mark = 0, outline = 0;
    for (std::size_t i = 0; i < c.image.rgba.size(); i += 4) {
      if (c.image.rgba[i + 3] == 0) continue;
      ASSERT_EQ(c.image.rgba[i], c.image.rgba[i + 1]);
      ASSERT_EQ(c.image.rgba[i], c.image.rgba[i + 2]);
      if (c.image.rgba[i + 3] != 255) continue;
      if (c.image.rgba[i] == c.grey) ++mark;
      if (c.image.rgba[i] == 255 - c.grey) ++outline;
    }
    EXPECT_GT(mark, std::size_t{c.size} * c.size / 10);  // a visible mark
    EXPECT_GT(outline, std::size_t{c.size} * c.size / 20);
    EXPECT_EQ(c.image.rgba[3], 0);  // on a transparent ground
  }
  for (auto bad : {std::vector<unsigned char>{}, std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0, 1}}) {
    auto r = tray::decode_png(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot decode PNG"), std::string::npos);
  }
}

// The 1024-pixel signed-out mark reaches the tray at tray size: each pixel the mean of the area
// it covers, its colour weighed by alpha, so a transparent neighbour does not darken an edge.
TEST(TrayTest, LargePicturesAreAveragedDownToTraySize) {
  const korvel::Image wide{{255, 255, 255, 255, 0, 0, 0, 0, 10, 20, 30, 100, 50, 60,  70,  100,  //
                            255, 255, 255, 51,  0, 0, 0, 0, 10, 20, 30, 100, 90, 100, 110, 100},
                           4,
                           2};
  const korvel::Image fitted = tray::fit_picture(wide, 2);
  EXPECT_EQ(fitted, (korvel::Image{{255, 255, 255, 77, 40, 50, 60, 100}, 2, 1}));
  EXPECT_EQ(tray::fit_picture(wide, 4), wide);  // small enough already
  EXPECT_EQ(tray::fit_picture(wide, 1).width, 1u);
  EXPECT_EQ(tray::fit_picture(wide, 1).height, 1u);
}

// A PNG of `pixels` (`channels` bytes each; colour type 6 for four, 2 for three), row y filtered
// with filters[y % size], its data in stored deflate blocks, split over two data chunks.
std::vector<unsigned char> encode_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                      std::uint32_t height, int channels, const std::vector<std::uint8_t>& filters) {
  const std::size_t bytes = std::size_t{width} * channels;
  std::vector<unsigned char> rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t filter = filters[y % filters.size()];
    rows.push_back(filter);
    const std::uint8_t* row = pixels.data() + y * bytes;
    for (std::size_t i = 0; i < bytes; ++i) {
      const int left = i >= std::size_t(channels) ? row[i - channels] : 0, up = y ? row[i - bytes] : 0;
      const int corner = y && i >= std::size_t(channels) ? row[i - bytes - channels] : 0;
      const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
      const int paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      const int predicted[5] = {0, left, up, (left + up) / 2, paeth};
      rows.push_back(static_cast<unsigned char>(row[i] - predicted[filter]));
    }
  }
  std::vector<unsigned char> z{0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::size_t at = 0; at < rows.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, rows.size() - at);
    z.push_back(at + n == rows.size() ? 1 : 0);
    for (std::size_t v : {n, n ^ 0xffff}) z.insert(z.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    z.insert(z.end(), rows.begin() + std::ptrdiff_t(at), rows.begin() + std::ptrdiff_t(at + n));
  }
  for (unsigned char c : rows) a = (a + c) % 65521, b = (b + a) % 65521;
  const std::uint32_t adler = b << 16 | a;
  auto be32 = [](std::vector<unsigned char>& out, std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  be32(z, adler);
  std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char* type, const unsigned char* data, std::size_t n) {
    be32(png, static_cast<std::uint32_t>(n));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + n);
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < png.size(); ++i) {
      crc ^= png[i];
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    be32(png, ~crc);
  };
  std::vector<unsigned char> header;
  be32(header, width);
  be32(header, height);
  header.insert(header.end(), {8, std::uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
  chunk("IHDR", header.data(), header.size());
  chunk("IDAT", z.data(), z.size() / 2);
  chunk("IDAT", z.data() + z.size() / 2, z.size() - z.size() / 2);
  chunk("IEND", nullptr, 0);
  return png;
}

// The tray's pictures are averaged straight from the PNG's rows; whatever the rows' filters, the
// colour type or the size, the result is the full decoding averaged down, and a picture that does
// not decode fails as the full decoder says.
TEST(TrayTest, FittedDecodingIsTheFullDecodingAveragedDown) {
  auto pixels = [](std::uint32_t w, std::uint32_t h, int channels) {
    std::vector<std::uint8_t> v(std::size_t{w} * h * channels);
    std::uint32_t seed = 7;
    for (auto& c : v) c = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (std::size_t i = 3; channels == 4 && i < v.size(); i += 4 * 5) v[i] = 0;  // transparent ones too
    return v;
  };
  struct Case {
    const char* label;
    std::vector<unsigned char> png;
  };
  const std::vector<Case> cases{
      {"the signed-in mark",
       std::vector<unsigned char>(tray::compiled_in_signed_in_png().begin(), tray::compiled_in_signed_in_png().end())},
      {"every filter, larger than the tray", encode_png(pixels(131, 97, 4), 131, 97, 4, {0, 1, 2, 3, 4, 4, 3, 2, 1})},
      {"taller than wide", encode_png(pixels(45, 300, 4), 45, 300, 4, {4, 2, 1})},
      {"smaller than the tray", encode_png(pixels(30, 20, 4), 30, 20, 4, {1, 3, 4, 0, 2})},
      {"RGB, not RGBA", encode_png(pixels(90, 90, 3), 90, 90, 3, {0, 1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto full = tray::decode_png(c.png);
    ASSERT_TRUE(full) << full.error();
    auto fitted = tray::decode_png_fitted(c.png, tray::kTrayPictureSide);
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(*fitted, tray::fit_picture(*full, tray::kTrayPictureSide));
  }
  auto good = encode_png(pixels(60, 50, 4), 60, 50, 4, {1});
  auto unknown_filter = good;
  unknown_filter[8 + 25 + 8 + 2 + 5] = 5;  // the first row's filter byte, in the first stored block
  auto torn_data = good;
  for (std::size_t i = 8 + 25 + 8; i < 8 + 25 + 8 + 40; ++i) torn_data[i] ^= 0x5a;  // the zlib stream
  auto short_data = encode_png(pixels(60, 49, 4), 60, 49, 4, {1});
  short_data[8 + 8 + 7] = 50;  // the header says 50 rows
  for (const auto& bad : {unknown_filter, torn_data, short_data}) {
    auto full = tray::decode_png(bad);
    ASSERT_FALSE(full);
    auto fitted = tray::decode_png_fitted(bad, tray::kTrayPictureSide);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), full.error());
  }
}

// A picture whose header reads but whose pixels do not decode fails setup's step, whichever of
// the two it is, rather than showing an empty icon later.
TEST(TrayTest, APictureWhosePixelsCannotBeDecodedFailsTheCheck) {
  auto good = tray::decode_tray_pictures();
  ASSERT_TRUE(good) << good.error();
  const auto png = tray::compiled_in_signed_in_png();
  // The signature and the header chunk, then no image data.
  const std::vector<unsigned char> header_only(png.begin(), png.begin() + 33);
  std::vector<unsigned char> torn(png.begin(), png.end());
  for (std::size_t i = 41; i < torn.size() - 12; ++i) torn[i] ^= 0x5a;  // the image data scrambled
  for (const auto& bad : {header_only, torn}) {
    auto as_signed_in = tray::decode_tray_pictures(bad, png);
    ASSERT_FALSE(as_signed_in);
    EXPECT_EQ(as_signed_in.error().rfind("signed-in tray picture: cannot decode PNG: ", 0), 0u) << as_signed_in.error();
    auto as_signed_out = tray::decode_tray_pictures(png, bad);
    ASSERT_FALSE(as_signed_out);
    EXPECT_EQ(as_signed_out.error().rfind("signed-out tray picture: cannot decode PNG: ", 0), 0u)
        << as_signed_out.error();
  }
  auto checked = tray::TrayPicturesCheck::start().wait();
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)->signed_in.image(), (*good)->signed_in.image());
}

TEST(TrayTest, TooltipAndPictureFollowSignedInAndActivating) {
  auto held = *tray::decode_tray_pictures();
  const auto& pictures = *held;
  struct Case {
    bool signed_in, activating;
    const korvel::Image* picture;
    std::string tooltip;
  };
  for (const auto& c :
       {Case{true, true, &pictures.signed_in.image(), "plovanti Varn"},
        Case{true, false, &pictures.signed_in.image(), "plovanti Varn"},
        Case{false, true, &pictures.signed_out.image(), "plovanti Varn \xE2\x80\x94 activating\xE2\x80\xA6"},
        Case{false, false, &pictures.signed_out.image(), "plovanti Varn \xE2\x80\x94 sign in required"}}) {
    auto look = tray::tray_icon_and_tooltip(pictures, {.signed_in = c.signed_in, .activating = c.activating});
    EXPECT_EQ(look.picture, c.picture);
    EXPECT_EQ(look.tooltip, c.tooltip);
  }
}

TEST(TrayTest, SignInAndShowOpenTheWindowOtherIdsDoNothing) {
  testing::ProgramOnHeadless p;
  auto pictures = *tray::decode_tray_pictures();
  ASSERT_TRUE(tray::build_tray_icon(p.handle, *pictures, {.running = true}, show_main_window));
  auto tray = p.backend->tray("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->spec.show_menu_on_left_click);
  EXPECT_EQ(tray->spec.icon, pictures->signed_out.image());

  for (const char* id : {"status", "quit", ""}) p.backend->click_menu("main-tray", id);
  p.backend->pump();
  EXPECT_EQ(p.backend->window_count(), 0u);
  for (const char* id : {"sign-in", "show"}) {
    hide_main_window(p.handle);
    p.backend->click_menu("main-tray", id);
    p.backend->pump();
    ASSERT_TRUE(p.backend->window("main"));
    EXPECT_TRUE(p.backend->window("main")->visible) << id;
  }
  EXPECT_FALSE(p.backend->quit_code());
}

TEST(TrayTest, UpdateTaskRebuildsAtEachChangeUntilTheSenderGoes) {
  testing::ProgramOnHeadless p;
  auto pictures = *tray::decode_tray_pictures();
  ASSERT_TRUE(tray::build_tray_icon(p.handle, *pictures, {.activating = true}, show_main_window));
  auto provider = std::make_unique<auth::TokenProvider>("device", false);
  base::Waker waker;
  tray::TrayUpdateTask task({p.handle, provider->subscribe_auth_state(), false, true, pictures}, waker);

  auto set_calls = [&] {
    auto calls = p.backend->calls();
    return std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("set_tray", 0) == 0; });
  };
  EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);  // no rebuild for the value it started with
  EXPECT_EQ(set_calls(), 0);

  provider->set_auth_state(true);
  provider->set_auth_state(true);  // two changes before the task runs: one rebuild
  EXPECT_EQ(task.step().kind, base::Step::Kind::Progress);
  EXPECT_EQ(task.step().kind, base::Step::Kind::Idle);
  p.backend->pump();
  EXPECT_EQ(set_calls(), 3);
  auto tray = *p.backend->tray("main-tray");
  EXPECT_EQ(tray.spec.icon, pictures->signed_in.image());
  EXPECT_EQ(tray.spec.tooltip, "plovanti Varn");
  EXPECT_EQ(first_line(*tray.spec.menu).text, "\xE2\x97\x8B Not running  \xE2\x80\x94  detection unavailable");

  provider->set_auth_state(false);  // activation failed long ago: the start-up flag still holds
  task.step();
  p.backend->pump();
  tray = *p.backend->tray("main-tray");
  EXPECT_EQ(tray.spec.icon, pictures->signed_out.image());
  EXPECT_EQ(tray.spec.tooltip, "plovanti Varn \xE2\x80\x94 activating\xE2\x80\xA6");
  EXPECT_EQ(first_line(*tray.spec.menu).id, "status");

  provider.reset();
  EXPECT_EQ(task.step().kind, base::Step::Kind::Finished);
}

TEST(TrayTest, UpdateTaskWithoutTheIconDoesNothing) {
  testing::ProgramOnHeadless p;
  auto pictures = *tray::decode_tray_pictures();
  auth::TokenProvider provider("device", false);
  base::Waker waker;
  tray::TrayUpdateTask task({p.handle, provider.subscribe_auth_state(), true, false, pictures}, waker);
  provider.set_auth_state(true);
  EXPECT_EQ(task.step().kind, base::Step::Kind::Progress);
  p.backend->pump();
  EXPECT_FALSE(p.backend->tray("main-tray"));
}

}  // namespace
}  // namespace varn
