#include <korvel/toast_xml.hpp>

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(EscapeXmlTest, ServiceTextsBecomeSafeXml) {
  struct Case {
    std::string text;
    std::string xml;
  };
  const Case cases[] = {
      {"Desk 4", "Desk 4"},
      {"", ""},
      {"R&D", "R&amp;D"},
      {"<b>4</b>", "&lt;b&gt;4&lt;/b&gt;"},
      {"\"Zone\" 'A'", "&quot;Zone&quot; &apos;A&apos;"},
      {"&amp;", "&amp;amp;"},
      {"]]></text><text>x", "]]&gt;&lt;/text&gt;&lt;text&gt;x"},
      {"Floor 3 \xE2\x80\x94 \xE2\x98\x95 \xF0\x9F\x8F\xA2", "Floor 3 \xE2\x80\x94 \xE2\x98\x95 \xF0\x9F\x8F\xA2"},
      // Tab, line feed and carriage return are XML characters; other C0 controls are not.
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("a\0b", 3), "ab"},
      {"\x01\x08\x0B\x0C\x0E\x1F"
       "Desk",
       "Desk"},
      {"\x7F", "\x7F"},
      // U+FFFE and U+FFFF are not characters either.
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      // Ill-formed UTF-8 (a stray byte, a truncated sequence, an encoded surrogate).
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_xml(c.text), c.xml) << c.text;
}

TEST(ToastXmlTest, TitleAndBodyAreTheTwoEscapedTextLines) {
  EXPECT_EQ(toast_xml({"Desk <4> - Floor \"2\"", "Desk booked and checked in at R&D 'North'."}),
            "<toast><visual><binding template=\"ToastGeneric\">"
            "<text>Desk &lt;4&gt; - Floor &quot;2&quot;</text>"
            "<text>Desk booked and checked in at R&amp;D &apos;North&apos;.</text>"
            "</binding></visual></toast>");
  EXPECT_EQ(toast_xml({"", ""}),
            "<toast><visual><binding template=\"ToastGeneric\"><text></text><text></text></binding></visual></toast>");
}

}  // namespace
}  // namespace korvel
