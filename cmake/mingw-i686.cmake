# 32-bit Windows build with Debian's MinGW-w64 i686 cross compilers. The posix
# thread variant, since the tests use std::thread and std::mutex; everything
# the toolchain would otherwise bring as DLLs is linked in statically, so the
# binaries need nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PICFILTER_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PICFILTER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PICFILTER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PICFILTER_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PICFILTER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs under Wine, in a prefix of this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wineprefix)
