# Warnings and small helpers shared by every target of the project.

function(varn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt.
function(varn_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The floors stack as base <- korvel <- src: each library's include folder is its own floor's,
# so a header of a higher floor is reachable only through a library that links it.
function(varn_floor_library name include_dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${include_dir})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  varn_warnings(${name})
endfunction()

# The base floor's include folder: it holds only a link named base to the source folder base/
# (made by base/CMakeLists.txt), so "base/runtime/channel.hpp" resolves and nothing else of the
# repository does.
set(VARN_BASE_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# base_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of the base floor, whose headers are included as "base/folder/file.hpp".
function(base_library name)
  varn_floor_library(${name} ${VARN_BASE_INCLUDE_DIR} ${ARGN})
endfunction()

# varn_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of the program, whose headers are included as "folder/file.hpp" from src/.
function(varn_library name)
  varn_floor_library(${name} ${PROJECT_SOURCE_DIR}/src ${ARGN})
endfunction()

# varn_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...])
# One GoogleTest executable; its cases are discovered at test time so the cross
# build can list them through the emulator (wine). Label "plain": its cases check what only a
# build without sanitizers does (libraries loaded with their first use), so the plain tree runs
# them too when the sanitizer tree runs the rest. Label "tsan": the ThreadSanitizer tree builds
# and runs it.
function(varn_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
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
