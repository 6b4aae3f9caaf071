#include "config/identity.hpp"
#include "config/permissions.hpp"
#include "varn_sender_icon.hpp"

#ifdef VARN_HAVE_WINDOW_ICON
#include "varn_window_icon.hpp"
#endif

namespace varn::config {

korvel::AppContext build_app_context(korvel::AssetTable assets) {
  korvel::AppContext ctx;
  auto& c = ctx.config;
  c.product_name = kProductName;
  c.main_binary_name = kMainBinaryName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.csp = std::nullopt;
  c.dev_csp = std::nullopt;
  c.freeze_prototype = false;
  c.with_global_api = true;
  c.dev_server = kDevServer;
  c.frontend_dist = kFrontendDist;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = korvel::Json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", korvel::Json::array({kUrlScheme})}}}};

  ctx.package = {kProductName, kSemVer, "you", "A Korvel App", "korvel-app"};
#ifdef VARN_HAVE_WINDOW_ICON
  ctx.default_window_icon = varn_window_icon();
#endif
  // The description is checked at compile time, so generating from it cannot fail. Made with the
  // page's first built-in command: a start that shows only the tray icon never needs it.
  ctx.permissions_source = [] { return korvel::build_permissions(kPermissionManifests, kGrantedWindow).value(); };
  ctx.assets = std::move(assets);
  return ctx;
}

std::span<const std::uint8_t> notification_icon_png() { return varn_sender_icon(); }

}  // namespace varn::config
