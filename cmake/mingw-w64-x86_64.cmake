# Cross build for 64-bit Windows with Debian's mingw-w64; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARN_MINGW_TRIPLET x86_64-w64-mingw32)

# The -posix compilers: the default win32 thread model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${VARN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_MINGW_TRIPLET}-windres)

# llvm-ar (clang's toolchain) when installed: it writes an archive with its symbol index in a
# fraction of a second, where GNU ar and ranlib take seconds for each of the larger libraries.
find_program(VARN_LLVM_AR NAMES llvm-ar llvm-ar-14)
find_program(VARN_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-14)
if(VARN_LLVM_AR AND VARN_LLVM_RANLIB)
  set(CMAKE_AR ${VARN_LLVM_AR})
  set(CMAKE_RANLIB ${VARN_LLVM_RANLIB})
endif()

# Static runtime: the executables need no libstdc++/libgcc/winpthread DLLs beside them,
# so Wine runs them without a WINEPATH.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Look for target files only in the mingw sysroot, never in the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${VARN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery start the .exe files through Wine.
find_program(VARN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_WINE})
