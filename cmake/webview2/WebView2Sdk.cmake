# The WebView2 SDK of the Windows build: the genuine header and loader of the package that
# cmake/webview2/webview2.csproj pins, as scripts/install-deps restores it. Defines
#   korvel_webview2_sdk      interface target (the header, and the shims mingw-w64 needs for it)
#   VARN_WEBVIEW2_LOADER     the x64 WebView2Loader.dll the program ships beside itself
# or, without the package, VARN_WEBVIEW2_MISSING with the reason. Both are global properties too.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/webview2.csproj version_line REGEX "<WebView2Version>")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" VARN_WEBVIEW2_VERSION "${version_line}")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(cache_home "$ENV{HOME}/.cache")
endif()
set(VARN_WEBVIEW2_SDK "${cache_home}/plovanti-varn/webview2/packages/microsoft.web.webview2/${VARN_WEBVIEW2_VERSION}"
    CACHE PATH "Unpacked Microsoft.Web.WebView2 package (build/native/include/WebView2.h, build/native/x64/WebView2Loader.dll)")

set(VARN_WEBVIEW2_MISSING "")
set(VARN_WEBVIEW2_LOADER "${VARN_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
if(NOT EXISTS "${VARN_WEBVIEW2_SDK}/build/native/include/WebView2.h" OR NOT EXISTS "${VARN_WEBVIEW2_LOADER}")
  set(VARN_WEBVIEW2_MISSING "no WebView2 SDK in ${VARN_WEBVIEW2_SDK} (scripts/install-deps restores it with dotnet; or set VARN_WEBVIEW2_SDK to an unpacked Microsoft.Web.WebView2 ${VARN_WEBVIEW2_VERSION} package)")
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${VARN_WEBVIEW2_MISSING}")
  endif()
  message(WARNING "${VARN_WEBVIEW2_MISSING}: the Windows program is built without its window")
  set_property(GLOBAL PROPERTY VARN_WEBVIEW2_MISSING "${VARN_WEBVIEW2_MISSING}")
  return()
endif()
set_property(GLOBAL PROPERTY VARN_WEBVIEW2_LOADER "${VARN_WEBVIEW2_LOADER}")
message(STATUS "WebView2 SDK ${VARN_WEBVIEW2_VERSION}: ${VARN_WEBVIEW2_SDK}")

# mingw-w64 names the header the SDK includes as EventToken.h in lower case.
set(shim_dir ${CMAKE_BINARY_DIR}/webview2-shim)
file(WRITE ${shim_dir}/EventToken.h.new "#pragma once\n#include <eventtoken.h>\n")
file(COPY_FILE ${shim_dir}/EventToken.h.new ${shim_dir}/EventToken.h ONLY_IF_DIFFERENT)
add_library(korvel_webview2_sdk INTERFACE)
target_include_directories(korvel_webview2_sdk SYSTEM INTERFACE ${VARN_WEBVIEW2_SDK}/build/native/include ${shim_dir})
# The header carries MSVC's "#pragma warning" lines.
target_compile_options(korvel_webview2_sdk INTERFACE -Wno-unknown-pragmas)
target_link_libraries(korvel_webview2_sdk INTERFACE uuid)
