// Windows toasts under Wine: Wine has no toast platform, so only the failure path can run;
// the XML is checked with the system's own XML parser.
#include <korvel/win32_toast.hpp>

#include "base/os/platform/text_windows.hpp"

#include <korvel/toast_xml.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <msxml2.h>

#include <regex>
#include <string>
#include <vector>

namespace korvel::win32 {
namespace {

// msxml3's document; the import libraries do not carry its class id.
constexpr CLSID kDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};

constexpr const char* kAppId = "com.plovanti.client";
// The failing call's name, its class where it has one, and the HRESULT.
bool names_failed_call(const std::string& error) {
  static const std::regex form(R"([A-Za-z]+(\([A-Za-z.]+\))? failed: HRESULT 0x[0-9A-F]{8})");
  return std::regex_match(error, form);
}

TEST(Win32ToastTest, WithoutAToastPlatformEveryCallNamesTheCallThatFailed) {
  const auto shown = show_toast({"Desk <4> & \"A\"", "Desk booked and checked in at R&D."}, kAppId);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(names_failed_call(shown.error())) << shown.error();

  const auto raw = show_toast_xml("<toast><visual/></toast>", kAppId);
  ASSERT_FALSE(raw);
  EXPECT_TRUE(names_failed_call(raw.error())) << raw.error();

  const auto cleared = clear_toast_history(kAppId);
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(names_failed_call(cleared.error())) << cleared.error();
  EXPECT_THAT(cleared.error(), ::testing::HasSubstr("Windows.UI.Notifications.ToastNotificationManager"));
}

using base::os::wide;

// The text lines of the toast as an XML parser reads them, or the parser's complaint.
std::vector<std::wstring> parsed_text_lines(const std::string& xml, std::wstring& problem) {
  std::vector<std::wstring> lines;
  IXMLDOMDocument* doc = nullptr;
  if (FAILED(CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&doc)))) {
    problem = L"no XML parser";
    return lines;
  }
  BSTR source = SysAllocString(wide(xml).c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(source, &ok);
  SysFreeString(source);
  if (ok != VARIANT_TRUE) {
    problem = L"not well-formed";
  } else {
    BSTR query = SysAllocString(L"/toast/visual/binding/text");
    IXMLDOMNodeList* nodes = nullptr;
    if (SUCCEEDED(doc->selectNodes(query, &nodes)) && nodes) {
      IXMLDOMNode* node = nullptr;
      while (nodes->nextNode(&node) == S_OK && node) {
        BSTR text = nullptr;
        node->get_text(&text);
        lines.emplace_back(text ? text : L"");
        SysFreeString(text);
        node->Release();
      }
      nodes->Release();
    }
    SysFreeString(query);
  }
  doc->Release();
  return lines;
}

TEST(Win32ToastTest, ServiceTextsSurviveAnXmlParserUnchanged) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string hostile[] = {
      "Desk <4> & \"Zone\" 'A'",
      "</text></binding></visual><actions><action content=\"x\" arguments=\"y\"/></actions><visual><binding><text>",
      "<![CDATA[x]]> <!-- c --> &amp; &#x26; &unknown;",
      "Floor 3 \xE2\x80\x94 \xE2\x98\x95 \xF0\x9F\x8F\xA2",
  };
  for (const auto& text : hostile) {
    std::wstring problem;
    const auto lines = parsed_text_lines(toast_xml({text, "Desk booked and checked in at " + text + "."}), problem);
    EXPECT_EQ(problem, L"") << text;
    EXPECT_EQ(lines, (std::vector<std::wstring>{wide(text), wide("Desk booked and checked in at " + text + ".")}))
        << text;
  }
  // A control character that XML cannot carry is left out rather than breaking the document.
  std::wstring problem;
  EXPECT_EQ(parsed_text_lines(toast_xml({std::string("Desk\x01 4\x1b", 8), "x"}), problem),
            (std::vector<std::wstring>{L"Desk 4", L"x"}));
  EXPECT_EQ(problem, L"");
  CoUninitialize();
}

}  // namespace
}  // namespace korvel::win32
