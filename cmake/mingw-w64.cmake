# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the -posix compilers: they have
# std::jthread and std::stop_token) and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries scripts/setup-windows builds from Debian's sources.
set(ZOVAREZ_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" CACHE PATH
    "Where scripts/setup-windows put the Windows libraries")
set(ZOVAREZ_WINDOWS_IMAGE_LIBS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-image-libs" CACHE PATH
    "Where scripts/setup-windows put libexif and libtiff for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ZOVAREZ_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
