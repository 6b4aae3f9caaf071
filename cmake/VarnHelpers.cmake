# Warnings and small helpers shared by every target of the project.

function(varn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The base floor's include folder: it holds only a link named base to the source folder base/
# (made by base/CMakeLists.txt), so "base/runtime/channel.hpp" resolves and nothing else of the
# repository does.
set(VARN_BASE_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# varn_os_parts(<prefix> ARGN): from the LINUX/WINDOWS and LINUX_LIBS/WINDOWS_LIBS lists parsed
# into ARG_*, those of the system built for, as <prefix>_sources and <prefix>_libs.
macro(varn_os_parts prefix)
  if(VARN_PLATFORM STREQUAL "windows")
    set(${prefix}_sources ${ARG_WINDOWS})
    set(${prefix}_libs ${ARG_WINDOWS_LIBS})
  else()
    set(${prefix}_sources ${ARG_LINUX})
    set(${prefix}_libs ${ARG_LINUX_LIBS})
  endif()
endmacro()

# varn_library(name [SOURCES ...] [LINUX ...] [WINDOWS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#              [LINUX_LIBS ...] [WINDOWS_LIBS ...])
# A static library of ours. SOURCES build everywhere, LINUX and WINDOWS only for that system,
# whose LINUX_LIBS or WINDOWS_LIBS it links privately too. The floor it belongs to is where it is
# declared, and gives its include folders (the floors stack as base <- korvel <- src, so a header
# of a higher floor is reachable only through a library that links it): under base/ its headers
# are "base/<folder>/<file>.hpp"; under korvel/ the public ones are <korvel/...> and korvel/src is
# its own; anywhere else it is the program's, whose headers are "<folder>/<file>.hpp" from src/.
function(varn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINUX;WINDOWS;PUBLIC_LIBS;PRIVATE_LIBS;LINUX_LIBS;WINDOWS_LIBS" ${ARGN})
  varn_os_parts(os)
  add_library(${name} STATIC ${ARG_SOURCES} ${os_sources})
  varn_floor_of(${CMAKE_CURRENT_SOURCE_DIR} floor)
  if(floor EQUAL 0)
    target_include_directories(${name} PUBLIC ${VARN_BASE_INCLUDE_DIR})
  elseif(floor EQUAL 1)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/korvel/include PRIVATE ${PROJECT_SOURCE_DIR}/korvel/src)
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS} ${os_libs})
  varn_warnings(${name})
endfunction()

# varn_test(name [ONLY linux|windows] [SOURCES ...] [LINUX ...] [WINDOWS ...] [LIBS ...]
#           [LINUX_LIBS ...] [WINDOWS_LIBS ...] [INCLUDES ...] [LABELS ...] [ENV ...] [LOCK resource])
# One GoogleTest executable (ONLY: built for that system alone; LINUX, WINDOWS and their libs as
# for varn_library; INCLUDES: more folders of test pieces); its cases are discovered at test time so the cross
# build can list them through the emulator (wine). Label "plain": its cases check what only a
# build without sanitizers does (libraries loaded with their first use), so the plain tree runs
# them too when the sanitizer tree runs the rest. Label "tsan": the ThreadSanitizer tree builds
# and runs it.
function(varn_test name)
  cmake_parse_arguments(ARG "" "LOCK;ONLY" "SOURCES;LINUX;WINDOWS;LIBS;LINUX_LIBS;WINDOWS_LIBS;INCLUDES;LABELS;ENV" ${ARGN})
  if(ARG_ONLY AND NOT ARG_ONLY STREQUAL VARN_PLATFORM)
    return()
  endif()
  varn_os_parts(os)
  add_executable(${name} ${ARG_SOURCES} ${os_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${os_libs} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  # The program's tests see the program's headers and their own pieces ("support/..."); base's
  # test pieces ("base/tests/...") come through base's include folder.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT rel MATCHES "^(base|korvel)/")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    # Built away from the HTTP module, they may load it from where the build put it.
    target_link_libraries(${name} PRIVATE varn_net_build_tree_module)
  endif()
  target_compile_definitions(${name} PRIVATE VARN_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  varn_warnings(${name})
  if("plain" IN_LIST ARG_LABELS)
    add_dependencies(varn_plain_suite ${name})
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(varn_tsan_suite ${name})
  endif()
  set(props "")
  # Cases that share one system-wide resource (a credential entry, say) never run at once.
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${props} FAIL_REGULAR_EXPRESSION "wine: Unhandled|wine: Unimplemented function")
  # GLib's slice allocator recycles its blocks itself, which hides a use after free from
  # AddressSanitizer; a test that sets G_SLICE itself keeps its own.
  if("address" IN_LIST VARN_SANITIZE AND VARN_PLATFORM STREQUAL "linux" AND NOT ARG_ENV MATCHES "(^|;)G_SLICE=")
    list(APPEND ARG_ENV "G_SLICE=always-malloc")
  endif()
  # Discovery writes its properties out as one flat list, which splits a setting of several values
  # apart (and shifts every property after it), so labels and the environment are set on the
  # found cases after it.
  set(after "")
  if(ARG_LABELS)
    string(APPEND after "  set_tests_properties(\"\${case}\" PROPERTIES LABELS [==[${ARG_LABELS}]==])\n")
  endif()
  if(ARG_ENV)
    string(APPEND after "  set_tests_properties(\"\${case}\" PROPERTIES ENVIRONMENT [==[${ARG_ENV}]==])\n")
  endif()
  if(after)
    set(after_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${after_file}" "foreach(case IN LISTS ${name}_TESTS)\n${after}endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${after_file}")
  endif()
endfunction()

# varn_bench(name SOURCES ... [LIBS ...])
# A Google Benchmark executable: built in CI, run by hand, never part of the test run.
# Only native builds with VARN_BUILD_BENCH get them (no benchmark library for the cross build).
function(varn_bench name)
  if(NOT VARN_BUILD_BENCH OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(varn_plain_suite ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark varn_net_build_tree_module)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  varn_warnings(${name})
endfunction()
