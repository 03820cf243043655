# Cross build for 64-bit Windows with MinGW-w64, the posix-threads variant (std::thread works),
# linked statically: wfconv.exe needs no DLL beyond Windows' own. The tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine in a prefix of the build tree's own, quiet. Its first start creates the prefix, which
# takes longer than listing a test program may: the build runs it (see cross_testing.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all /usr/lib/wine/wine64)
set(WFCONV_EMULATOR_SETUP wineboot --init)
# Wine's drive Z: is the host's root: how the tests name host paths.
set(WFCONV_HOST_PATH_PREFIX "Z:")
