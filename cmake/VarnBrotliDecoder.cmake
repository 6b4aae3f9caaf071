# brotli's decoder for the Windows cross build. Debian ships no mingw-w64 build of it, so it is
# compiled from Debian's brotli sources, which scripts/install-deps fetches into its cache folder.
# Defines varn_brotlidec when the sources are there.
set(VARN_BROTLI_SOURCE_DIR "${varn_deps_cache}/brotli" CACHE PATH
    "Debian's brotli sources, unpacked (scripts/install-deps fetches them)")
if(NOT EXISTS "${VARN_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  message(WARNING "No brotli sources in ${VARN_BROTLI_SOURCE_DIR} (run scripts/install-deps, or set "
                  "VARN_BROTLI_SOURCE_DIR): the Windows program will serve no web assets")
  return()
endif()
file(GLOB varn_brotli_sources ${VARN_BROTLI_SOURCE_DIR}/c/common/*.c ${VARN_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(varn_brotlidec STATIC ${varn_brotli_sources})
target_include_directories(varn_brotlidec SYSTEM PUBLIC ${VARN_BROTLI_SOURCE_DIR}/c/include)
# Third-party code: its own flags, none of our warnings.
target_compile_options(varn_brotlidec PRIVATE -O2 -w)
set_target_properties(varn_brotlidec PROPERTIES UNITY_BUILD OFF)
message(STATUS "brotli decoder: built from ${VARN_BROTLI_SOURCE_DIR}")
