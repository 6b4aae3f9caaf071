# Runs the layer check's reading of the build graph over a small project planted in a scratch
# folder and configured there: what its targets wait for, and the top floor's include folders.
# cmake -DCASE=rejects|passes -DSCRATCH=<folder> -DGENERATOR=<generator> -P target_graph_test.cmake
set(root ${SCRATCH}/${CASE})
file(REMOVE_RECURSE ${root})
# Targets without a language are enough: the check reads properties every kind of target has.
file(WRITE ${root}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(planted LANGUAGES NONE)
include(${CMAKE_CURRENT_LIST_DIR}/../VarnLayers.cmake)
add_subdirectory(korvel)
add_subdirectory(tools)
add_subdirectory(bench)
varn_layer_problems(problems)
file(WRITE \${CMAKE_BINARY_DIR}/problems.txt \"\${problems}\")
varn_check_layers()
")
file(WRITE ${root}/korvel/table.in "")
# The framework's asset table, packed by a build-time tool, and a library that waits for a tool.
set(korvel_targets "add_custom_target(korvel_core)
add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/table.cpp
  COMMAND \${CMAKE_COMMAND} -E echo \"\" \"a;b\"
  COMMAND \${CMAKE_COMMAND} -E touch \${CMAKE_CURRENT_BINARY_DIR}/table.cpp
  DEPENDS planted_packer table.in VERBATIM)
add_custom_target(korvel_assets DEPENDS \${CMAKE_CURRENT_BINARY_DIR}/table.cpp)
add_dependencies(korvel_core planted_tool)
")
set(bench_targets "add_custom_target(bench_thing)
set_property(TARGET bench_thing PROPERTY INCLUDE_DIRECTORIES ${root}/korvel/include ${root}/korvel/tests/support")

if(CASE STREQUAL "rejects")
  # The packer and the tool on the top floor; a benchmark reaching into the framework's own folder.
  file(WRITE ${root}/korvel/CMakeLists.txt "${korvel_targets}")
  file(WRITE ${root}/tools/CMakeLists.txt "add_custom_target(planted_packer)\nadd_custom_target(planted_tool)\n")
  file(WRITE ${root}/bench/CMakeLists.txt "${bench_targets} ${root}/korvel/src/core)\n")
  set(expected
    "  korvel_core waits for planted_tool (add_dependencies), a target of a floor above it\n"
    "  a custom command of korvel DEPENDS on planted_packer, a target of a floor above it\n"
    "  bench_thing has ${root}/korvel/src/core as an include folder, korvel's own\n")
  string(CONCAT expected ${expected})
elseif(CASE STREQUAL "passes")
  # The same arrows pointing down: the tools on korvel's floor, korvel's own tests in korvel/src,
  # the top floor waiting for korvel's targets.
  file(WRITE ${root}/korvel/CMakeLists.txt "add_subdirectory(tools)\nadd_subdirectory(tests)\n${korvel_targets}")
  file(WRITE ${root}/korvel/tools/CMakeLists.txt "add_custom_target(planted_packer)\nadd_custom_target(planted_tool)\n")
  file(WRITE ${root}/korvel/tests/CMakeLists.txt
    "add_custom_target(korvel_test)\nset_property(TARGET korvel_test PROPERTY INCLUDE_DIRECTORIES ${root}/korvel/src)\n")
  file(WRITE ${root}/tools/CMakeLists.txt "add_custom_target(top_tool)\nadd_dependencies(top_tool planted_packer)\n")
  file(WRITE ${root}/bench/CMakeLists.txt "${bench_targets})\nadd_dependencies(bench_thing korvel_assets)\n")
  set(expected "")
else()
  message(FATAL_ERROR "CASE must be rejects or passes")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${root} -B ${root}/build -G "${GENERATOR}"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE errors)
file(READ ${root}/build/problems.txt problems)
if(NOT problems STREQUAL expected)
  message(FATAL_ERROR "The check reported:\n${problems}\nexpected:\n${expected}")
endif()
if(expected AND (rc EQUAL 0 OR NOT errors MATCHES "are crossed"))
  message(FATAL_ERROR "The configure step went on past the crossed floors:\n${errors}")
elseif(NOT expected AND NOT rc EQUAL 0)
  message(FATAL_ERROR "The configure step failed:\n${errors}")
endif()
message(STATUS "${CASE}: as expected")
