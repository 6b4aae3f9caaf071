# Runs the layer check's reading of include lines over a small tree planted in a scratch folder:
# cmake -DCASE=rejects|passes -DSCRATCH=<folder> -P include_lines_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../VarnLayers.cmake)

set(root ${SCRATCH}/${CASE})
file(REMOVE_RECURSE ${root})
# Every tree has the folders the check learns the program's names from.
file(WRITE ${root}/src/auth/signin.hpp "#pragma once\n")
file(WRITE ${root}/src/net/transport.hpp "#pragma once\n")
file(WRITE ${root}/base/runtime/result.hpp "#pragma once\n")
file(WRITE ${root}/base/runtime/clock.hpp "#pragma once\n#include \"base/runtime/result.hpp\"\n")
file(WRITE ${root}/korvel/include/korvel/app.hpp "#pragma once\n#include \"base/runtime/result.hpp\"\n")

if(CASE STREQUAL "rejects")
  # Upward includes, some after ordinary lines, so that their line numbers are counted.
  file(WRITE ${root}/base/json/read.cpp
    "#include \"base/runtime/result.hpp\"\n\n#include <string>\n  #  include \"auth/signin.hpp\"  // a; b\n")
  file(WRITE ${root}/base/os/folders.hpp "#pragma once\n#include <korvel/app.hpp>\n")
  file(WRITE ${root}/base/runtime/task.hpp "#pragma once\n#include \"clock.hpp\"\n#include \"runtime/result.hpp\"\n")
  file(WRITE ${root}/base/tests/log_test.cpp "#include \"support/log_capture.hpp\"\n")
  file(WRITE ${root}/korvel/src/core/state.cpp
    "#include <korvel/app.hpp>\n#include <net/if.h>\n#include <net/transport.hpp>\n")
  set(expected
    "  base/json/read.cpp:4: includes \"auth/signin.hpp\", the program is a floor above base\n"
    "  base/os/folders.hpp:2: includes <korvel/app.hpp>, korvel is a floor above base\n"
    "  base/runtime/task.hpp:2: includes \"clock.hpp\", a file of the repository, which base includes only as \"base/...\"\n"
    "  base/runtime/task.hpp:3: includes \"runtime/result.hpp\", a file of the repository, which base includes only as \"base/...\"\n"
    "  base/tests/log_test.cpp:1: includes \"support/log_capture.hpp\", the program is a floor above base\n"
    "  korvel/src/core/state.cpp:3: includes <net/transport.hpp>, the program is a floor above korvel\n")
  string(CONCAT expected ${expected})
elseif(CASE STREQUAL "passes")
  # What each floor may name: its own and lower floors, system headers, generated headers.
  file(WRITE ${root}/base/json/read.cpp
    "#include \"base/json/read.hpp\"\n#include \"base/runtime/result.hpp\"\n#include <net/if.h>\n#include \"generated.hpp\"\n")
  file(WRITE ${root}/base/json/read.hpp "#pragma once\n")
  file(WRITE ${root}/korvel/src/core/state.cpp
    "#include <korvel/app.hpp>\n#include \"core/state.hpp\"\n#include \"base/runtime/clock.hpp\"\n#include <net/if.h>\n")
  file(WRITE ${root}/korvel/src/core/state.hpp "#pragma once\n")
  set(expected "")
else()
  message(FATAL_ERROR "CASE must be rejects or passes")
endif()

varn_check_include_lines(${root} problems)
if(NOT problems STREQUAL expected)
  message(FATAL_ERROR "The check reported:\n${problems}\nexpected:\n${expected}")
endif()
message(STATUS "${CASE}: as expected")
