/*
 * Returns the compiled-in web interface table when the build defines one, and an empty table
 * otherwise.
 */
#include "app/lib.hpp"

#ifdef VARN_HAVE_WEB_ASSETS
#include "varn_web_assets.hpp"
#endif

namespace varn {

korvel::AssetTable web_assets() {
#ifdef VARN_HAVE_WEB_ASSETS
  return varn_web_assets();
#else
  return korvel::AssetTable{};
#endif
}

}  // namespace varn
