// Serving the application origin from a table packed from tests/fixtures/web at build time.
#include <korvel/assets.hpp>

#include <gtest/gtest.h>

#include "base/logging/service.hpp"
#include "base/tests/logging/default_outputs.hpp"
#include "korvel_fixture_assets.hpp"

#include <filesystem>
#include <mutex>

namespace korvel {
namespace {

// The origin each desktop backend serves its pages from.
#ifdef _WIN32
constexpr const char* kOrigin = "http://korvel.localhost";
#else
constexpr const char* kOrigin = "korvel://localhost";
#endif

// Debug records of the asset server, captured through a second log output.
std::mutex g_mutex;
// Appended by the log sink from whichever thread logs, so every access holds g_mutex.
std::vector<std::string> g_lines;

class AssetServingTest : public ::testing::Test {
 protected:
  // Runs once per suite. It configures logging at Debug level into a temp folder named with the
  // process id, so parallel runs do not share files. It then adds a sink that keeps only records
  // with the "korvel::assets" target.
  static void SetUpTestSuite() {
    auto dir = std::filesystem::temp_directory_path() / ("korvel-asset-test-" + std::to_string(::getpid()));
    base::log::LogConfig config;
    config.log_dir = dir;
    config.file_stem = "korvel-asset-test";
    config.max_level = base::log::LevelFilter::Debug;
    ASSERT_TRUE(base::log::configure(config, base::log::native_log_file_system()));
    base::log::add_sink([](base::log::Level, std::string_view target, std::string_view message) {
      if (target != "korvel::assets") return;
      std::lock_guard lock(g_mutex);
      g_lines.emplace_back(message);
    });
  }
  static void TearDownTestSuite() { base::log::test::reset_to_default(); }
  // Empties the captured lines before each test. The table-driven test also calls it between cases
  // so that each count covers one request.
  void SetUp() override {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(g_mutex);
    return g_lines;
  }
  AssetTable table = korvel_fixture_assets();
};

// fallback_lines counts the debug records a request leaves. "/dashboard" tries dashboard.html,
// then dashboard/index.html, then index.html: three lines. "/about" hits about.html after one, and
// "/guide" hits guide/index.html after two. Percent escapes are decoded, doubled and "." segments
// are dropped, backslashes become slashes, and query and fragment are ignored. A traversal path
// falls back to index.html. A URL of another origin is answered with index.html without any
// fallback lines.
TEST_F(AssetServingTest, RequestsFindTheirFileOrFallBackToIndex) {
  // The packed fixture holds 13 entries. The cases below rely on its exact files.
  ASSERT_EQ(table.iter().size(), 13u);
  struct Case {
    std::string url;
    std::string body_of;  // key whose content answers
    std::string type;
    std::size_t fallback_lines;
  };
  const std::string o = kOrigin;
  const Case cases[] = {
      {o + "/", "/index.html", "text/html", 0},
      {o, "/index.html", "text/html", 0},
      {o + "/index.html", "/index.html", "text/html", 0},
      {o + "/dashboard", "/index.html", "text/html", 3},
      {o + "/login?forced=1", "/index.html", "text/html", 3},
      {o + "/missing.js", "/index.html", "text/html", 3},
      {o + "/assets/icons/chair.svg/", "/assets/icons/chair.svg", "image/svg+xml", 0},
      {o + "/assets%2Ficons%2Fchair.svg", "/assets/icons/chair.svg", "image/svg+xml", 0},
      {o + "/assets//icons/./chair.svg", "/assets/icons/chair.svg", "image/svg+xml", 0},
      {o + "/assets\\icons\\chair.svg", "/assets/icons/chair.svg", "image/svg+xml", 0},
      {o + "/media/icons.svg?#icons", "/media/icons.svg", "image/svg+xml", 0},
      {o + "/about", "/about.html", "text/html", 1},
      {o + "/guide", "/guide/index.html", "text/html", 2},
      {o + "/..%2f..%2fetc%2fpasswd", "/index.html", "text/html", 3},
      {"https://elsewhere.example/main-ABC.js", "/index.html", "text/html", 0},
      {o + "/main-ABC.js", "/main-ABC.js", "text/javascript", 0},
      {o + "/styles-XYZ.css", "/styles-XYZ.css", "text/css", 0},
      {o + "/assets/logo.png", "/assets/logo.png", "image/png", 0},
      {o + "/media/font.otf", "/media/font.otf", "application/font-sfnt", 0},
      {o + "/media/icons.ttf", "/media/icons.ttf", "application/font-sfnt", 0},
      {o + "/media/icons.woff", "/media/icons.woff", "application/font-woff", 0},
      {o + "/media/icons.woff2", "/media/icons.woff2", "application/font-woff", 0},
      {o + "/media/icons.eot", "/media/icons.eot", "application/octet-stream", 0},
  };
  for (const auto& c : cases) {
    SetUp();
    auto r = serve_asset(table, c.url, kOrigin);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.url;
    auto expected = table.get(c.body_of);
    ASSERT_TRUE(expected) << c.body_of;
    if (c.body_of == "/index.html") {
      EXPECT_NE(r.body.find("<title>fixture</title>"), std::string::npos) << c.url;  // its bad byte is replaced
    } else {
      EXPECT_EQ(r.body, *expected) << c.url;
    }
    // Exactly the two headers: no caching, encoding or policy headers.
    ASSERT_EQ(r.headers.size(), 2u) << c.url;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
    // A direct hit, or an answer of another origin, logs nothing. Each failed candidate logs one
    // line.
    EXPECT_EQ(lines().size(), c.fallback_lines) << c.url;
  }
}

// Every fallback candidate logs the path between backticks. Control characters are escaped, so a
// decoded %0A cannot start a forged log line and %1b shows as \x1b.
TEST_F(AssetServingTest, FallbackLinesNameThePathWithControlsEscaped) {
  serve_asset(table, std::string(kOrigin) + "/dashboard", kOrigin);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Asset `dashboard` not found; fallback to dashboard.html",
                                               "Asset `dashboard` not found; fallback to dashboard/index.html",
                                               "Asset `dashboard` not found; fallback to index.html"}));
  SetUp();
  serve_asset(table, std::string(kOrigin) + "/x%0AFORGED%1b", kOrigin);
  ASSERT_FALSE(lines().empty());
  for (const auto& l : lines()) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
  EXPECT_NE(lines()[0].find("x\\nFORGED\\x1b"), std::string::npos) << lines()[0];
}

// HTML bodies are decoded as UTF-8, with invalid bytes replaced by U+FFFD (EF BF BD). A request
// path with %FF decodes to the same character.
TEST_F(AssetServingTest, HtmlIsServedAsUtf8WithInvalidBytesReplaced) {
  auto r = serve_asset(table, std::string(kOrigin) + "/", kOrigin);
  EXPECT_NE(r.body.find("index \xEF\xBF\xBD</body>"), std::string::npos);
  EXPECT_EQ(asset_request_path(std::string(kOrigin) + "/%FF", kOrigin), "\xEF\xBF\xBD");
}

TEST_F(AssetServingTest, DamagedStreamsCountAsMissingAndNoIndexGives500) {
  static const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  const auto good = table.find("/assets/icons/chair.svg");
  ASSERT_TRUE(good);
  // Drops the last two bytes of the good stream.
  std::vector<std::uint8_t> truncated(good->stored.begin(), good->stored.end() - 2);
  std::vector<std::uint8_t> trailing(good->stored.begin(), good->stored.end());
  trailing.push_back(0);
  const auto index = table.find("/index.html");
  const AssetEntry entries[] = {
      {"/a.svg", truncated},          {"/b.svg", trailing}, {"/c.svg", good->stored},
      {"/index.html", index->stored}, {"/x.svg", garbage},
  };
  AssetTable damaged(entries);
  EXPECT_FALSE(damaged.get("/a.svg"));
  EXPECT_FALSE(damaged.get("/b.svg"));
  EXPECT_TRUE(damaged.get("/c.svg"));
  EXPECT_FALSE(damaged.get("/x.svg"));
  auto r = serve_asset(damaged, std::string(kOrigin) + "/x.svg", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "image/svg+xml");  // by P, though index.html answered
  EXPECT_NE(r.body.find("<title>fixture</title>"), std::string::npos);

  const AssetEntry no_index[] = {{"/index.html", garbage}};
  AssetTable broken(no_index);
  SetUp();
  r = serve_asset(broken, std::string(kOrigin) + "/dashboard", kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: dashboard");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(lines().back(), "asset not found: dashboard");
}

// Sniffed content comes first: leading blanks are skipped and tags match case-insensitively. SVG
// is decided by extension only, and an unknown or missing extension gives text/html. "<br/>" is
// not sniffed because "<BR" must be followed by ">" or a blank, while "<b x" is.
TEST(AssetMimeTypeTest, SniffingThenExtension) {
  struct Case {
    std::string bytes;
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"  \n<HTML><p>", "x.js", "text/html"},
      {"<!-- c -->", "page", "text/html"},
      {"<br/>", "x.txt", "text/plain"},  // "<BR" must be followed by ">" or a blank
      {"<b x", "x.css", "text/html"},
      {"<svg/>", "x.svg", "image/svg+xml"},
      {"<html>", "x.svg", "image/svg+xml"},  // svg by extension, never sniffed
      {"GIF89a...", "x.bin", "image/gif"},
      {std::string("\x00\x00\x01\x00", 4), "favicon", "image/x-icon"},
      {"plain", "data.json", "application/json"},
      {"plain", "data.jsonld", "application/ld+json"},
      {"plain", "movie.mp4", "video/mp4"},
      {"plain", "doc.rtf", "application/rtf"},
      {"plain", "t.csv", "text/csv"},
      {"plain", "s.less", "text/css"},
      {"plain", "m.mjs", "text/javascript"},
      {"plain", "i.ico", "image/vnd.microsoft.icon"},
      {"plain", "odd.xyz", "text/html"},
      {"plain", "noext", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.bytes, c.path), c.type) << c.path;
}

// asset_key adds a leading slash, drops empty and "." segments and turns backslashes into slashes.
// ".." is kept as a segment, so a traversal key matches no entry and ends in the index fallback.
TEST(AssetKeyTest, SegmentsAreNormalisedButDotDotIsKept) {
  EXPECT_EQ(asset_key("a//b/./c"), "/a/b/c");
  EXPECT_EQ(asset_key("a\\b"), "/a/b");
  EXPECT_EQ(asset_key("../x"), "/../x");
  EXPECT_EQ(asset_key("index.html"), "/index.html");
}

}  // namespace
}  // namespace korvel
