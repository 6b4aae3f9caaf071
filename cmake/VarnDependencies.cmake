# Third-party libraries, all from Debian. The Windows cross build gets only the
# header-only ones (through folders of their own) and builds GoogleTest and brotli's decoder
# from source; both builds compile fmt from Debian's sources.
include(GoogleTest)

# Debian's sources of brotli and fmt (scripts/install-deps fetches them) are kept here.
if(DEFINED ENV{VARN_DEPS_CACHE})
  set(varn_deps_cache "$ENV{VARN_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(varn_deps_cache "$ENV{XDG_CACHE_HOME}/plovanti-varn")
else()
  set(varn_deps_cache "$ENV{HOME}/.cache/plovanti-varn")
endif()

# fmt compiled once from Debian's sources, into the program in both builds: header-only it costs
# every file that logs about 1.5 s of compiling, and on Linux the shared library is one more for
# every start to load and relocate. Without the sources fmt is header-only.
set(VARN_FMT_SOURCE_DIR "${varn_deps_cache}/fmt" CACHE PATH
    "Debian's fmt sources, unpacked (scripts/install-deps fetches them)")
if(EXISTS "${VARN_FMT_SOURCE_DIR}/src/format.cc")
  add_library(varn_fmt STATIC ${VARN_FMT_SOURCE_DIR}/src/format.cc ${VARN_FMT_SOURCE_DIR}/src/os.cc)
  target_include_directories(varn_fmt SYSTEM PUBLIC ${VARN_FMT_SOURCE_DIR}/include)
  # Third-party code: none of our warnings, and compiled file by file as its authors do.
  target_compile_options(varn_fmt PRIVATE -w)
  set_target_properties(varn_fmt PROPERTIES UNITY_BUILD OFF)
  message(STATUS "fmt: built from ${VARN_FMT_SOURCE_DIR}")
else()
  message(STATUS "fmt: header-only (no sources in ${VARN_FMT_SOURCE_DIR}; scripts/install-deps fetches them)")
endif()

if(CMAKE_CROSSCOMPILING)
  if(VARN_BUILD_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
      add_library(GTest::gmock_main ALIAS gmock_main)
    endif()
  endif()
  # Link with lld when it is installed (see mingw-lld/collect2); GNU ld otherwise.
  find_program(VARN_MINGW_LLD ld.lld)
  if(VARN_MINGW_LLD)
    add_link_options(-B${CMAKE_CURRENT_LIST_DIR}/mingw-lld/)
  endif()
  # Header-only libraries come from Debian's host headers, each through a folder of its own
  # in the build tree: adding /usr/include itself would let glibc headers leak into the build.
  set(varn_third_party ${CMAKE_BINARY_DIR}/third_party)
  function(varn_header_only target folder)
    set(include_dir ${varn_third_party}/${target}/include)
    file(MAKE_DIRECTORY ${include_dir})
    if(NOT EXISTS ${include_dir}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${include_dir}/${folder} SYMBOLIC)
    endif()
    set(varn_header_dir ${include_dir} PARENT_SCOPE)
  endfunction()

  varn_header_only(nlohmann_json nlohmann)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${varn_header_dir})

  if(TARGET varn_fmt)
    add_library(fmt::fmt ALIAS varn_fmt)
  else()
    varn_header_only(fmt fmt)
    add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
    set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${varn_header_dir}
      INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  endif()

  varn_header_only(spdlog spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
  set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${varn_header_dir}
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL"
    INTERFACE_LINK_LIBRARIES fmt::fmt)
  # With fmt built from its sources, varn_fmt is that library itself.
  if(NOT TARGET varn_fmt)
    add_library(varn_fmt ALIAS fmt::fmt)
  endif()
  add_library(varn_spdlog ALIAS spdlog::spdlog)

  include(VarnBrotliDecoder)

  varn_header_only(stb stb)
  add_library(stb::stb INTERFACE IMPORTED GLOBAL)
  set_target_properties(stb::stb PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${varn_header_dir};${varn_header_dir}/stb")
else()
  find_package(Threads REQUIRED)
  if(VARN_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(VARN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  # Linked in, as in the cross build: as shared libraries fmt and spdlog were two more objects
  # for every start to load and relocate (some 1,300 symbol lookups) for a handful of calls.
  # spdlog is header-only; only the logging module includes it.
  if(NOT TARGET varn_fmt)
    add_library(varn_fmt INTERFACE)
    target_link_libraries(varn_fmt INTERFACE fmt::fmt-header-only)
  endif()
  add_library(varn_spdlog INTERFACE)
  target_compile_definitions(varn_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
  target_link_libraries(varn_spdlog INTERFACE varn_fmt Threads::Threads)
  find_package(PkgConfig REQUIRED)
  # The Linux adapters' system libraries, named in the libraries' LINUX_LIBS.
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
  # The same name as the decoder the cross build compiles.
  add_library(varn_brotlidec ALIAS PkgConfig::BROTLIDEC)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
  pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET GLOBAL libudev)
  pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET GLOBAL libnl-3.0 libnl-route-3.0 libnl-genl-3.0)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  # Debian ships stb without a CMake package; same target name as the cross build.
  add_library(stb::stb INTERFACE IMPORTED GLOBAL)
  set_target_properties(stb::stb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES /usr/include/stb)
endif()
