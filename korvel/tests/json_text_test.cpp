// The check of JSON text that a command answers already written.
#include <korvel/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(JsonTextTest, AcceptsOneValueAndRefusesEverythingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"null", true},
      {" \t\r\n[1,-0,2.5e+3,1E-2,-0.0]\n", true},
      {R"({"a":{"b":[[],{}]},"":""})", true},
      {R"("\"\\\/\b\f\n\r\t\u00e9\uD834\uDD1E")", true},
      {"\"\xC3\xA9\xE2\x80\xA8\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF\"", true},
      {"", false},
      {"  ", false},
      {"nul", false},
      {"True", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"[1] [2]", false},
      {"{1:2}", false},
      {R"({"a"})", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"-", false},
      {"[", false},
      {"]", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\uD834")", false},
      {R"("\uDD1E")", false},
      {R"("\uD834\u0041")", false},
      {"\"a\tb\"", false},
      {"\"open", false},
      {"// c\nnull", false},
      {"NaN", false},
      // Broken UTF-8: a lone continuation, overlong forms, a surrogate, past U+10FFFF, cut short.
      {"\"\x80\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xE0\x80\xAF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xF5\x80\x80\x80\"", false},
      {"\"\xE2\x80\"", false},
      // A NUL byte does not end the text: what follows it would still reach the page.
      {std::string("null\0);alert(1)", 15), false},
      {std::string("\"a\0\"", 4), false},
      {"\xEF\xBB\xBFnull", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_json_text(text), valid) << text;
  EXPECT_TRUE(is_json_text(std::string(100000, '[') + std::string(100000, ']')));
}

// Every single-byte change, deletion and cut of a few texts is judged as the JSON library's own
// parser judges it (which, unlike this check, stops at a NUL byte and skips a leading BOM).
TEST(JsonTextTest, AgreesWithTheLibraryParserOnMutatedTexts) {
  const std::string corpus[] = {
      R"([{"id":0,"capturedAt":"2026-01-01T00:00:00.250Z","kinds":["MonitorChanged"],"resolvedAt":null}])",
      R"({"a":[true,false,null,-12.5e-3,0],"\u00e9\uD834\uDD1E":"x\"y\\z"})",
      "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9D\x84\x9E\"",
  };
  const std::string bytes = std::string("\"\\{}[]:,0-+.eEu/ tnf\x01\x7f\x80\xBF\xC3\xE2\xED\xF0\xF4\xFF") + '\0';
  int checked = 0;
  for (const std::string& text : corpus) {
    ASSERT_TRUE(is_json_text(text)) << text;
    std::vector<std::string> variants;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      variants.push_back(text.substr(0, i));
      if (i == text.size()) break;
      variants.push_back(text.substr(0, i) + text.substr(i + 1));
      for (char b : bytes) {
        std::string changed = text;
        changed[i] = b;
        variants.push_back(changed);
        variants.push_back(text.substr(0, i) + b + text.substr(i));
      }
    }
    for (const std::string& v : variants) {
      if (v.find('\0') != std::string::npos) continue;
      EXPECT_EQ(is_json_text(v), Json::accept(v)) << v;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(JsonTextTest, ArrayElementsAreTheTopLevelValues) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[]", {}},
      {" [ 1 , \"a]\" ,[2,[3]], {\"k\":[]} ,null,{},[] ] ",
       {"1", "\"a]\"", "[2,[3]]", "{\"k\":[]}", "null", "{}", "[]"}},
      {"[-0.5e3,true]", {"-0.5e3", "true"}},
  };
  for (const auto& [text, expected] : cases) {
    auto elements = json_array_elements(text);
    ASSERT_TRUE(elements) << text;
    std::vector<std::string> got;
    for (const JsonSpan& e : *elements) got.push_back(text.substr(e.offset, e.length));
    EXPECT_EQ(got, expected) << text;
  }
  for (const std::string bad : {"", "{}", "1", "\"[1]\"", "[1,]", "[1] [2]", "[\"\xFF\"]", "[[1]"})
    EXPECT_FALSE(json_array_elements(bad)) << bad;
}

}  // namespace
}  // namespace korvel
