# Cross build of comflash.exe with mingw-w64 (posix thread model, for std::thread).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(COMFLASH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${COMFLASH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COMFLASH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${COMFLASH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${COMFLASH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: no libstdc++/libgcc/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables run under Wine (ctest, gtest discovery).
find_program(COMFLASH_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(COMFLASH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${COMFLASH_WINE})
endif()
