// The desktop's proxy settings read through GSettings (the memory backend in tests). Automatic
// discovery is never switched on here.
#include "net/platform/platform.hpp"
#include "net/proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace varn::net {
namespace {

class GioProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE)
                                     : nullptr;
    if (!schema) GTEST_SKIP() << "the desktop's proxy schema is not installed";
    g_settings_schema_unref(schema);
    settings = g_settings_new("org.gnome.system.proxy");
    https = g_settings_get_child(settings, "https");
  }
  void TearDown() override {
    if (https) g_object_unref(https);
    if (settings) {
      g_settings_reset(settings, "mode");
      g_settings_reset(settings, "autoconfig-url");
      g_object_unref(settings);
    }
  }
  GSettings* settings = nullptr;
  GSettings* https = nullptr;
};

TEST_F(GioProxyTest, ModesBecomeTheSameConfigurationAsOnWindows) {
  auto source = make_platform_system_proxy_source();
  g_settings_set_string(settings, "mode", "none");
  auto config = source->read_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->auto_detect || config->script_url || config->proxy);

  g_settings_set_string(settings, "mode", "manual");
  g_settings_set_string(https, "host", "corp.example");
  g_settings_set_int(https, "port", 3128);
  config = source->read_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->proxy, "corp.example:3128");
  EXPECT_EQ(proxy_compare_text(system_proxy_for_url("https://api.example.com", *source)), "http://corp.example:3128/");

  g_settings_set_string(settings, "mode", "auto");
  g_settings_set_string(settings, "autoconfig-url", "http://127.0.0.1:9/proxy.pac");
  config = source->read_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->auto_detect);
  EXPECT_EQ(config->script_url, "http://127.0.0.1:9/proxy.pac");
  g_settings_reset(https, "host");
  g_settings_reset(https, "port");
}

}  // namespace
}  // namespace varn::net
