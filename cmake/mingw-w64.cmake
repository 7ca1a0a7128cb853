# CMake toolchain file: the 64-bit Windows build with Debian's mingw-w64,
# whose programs and tests run under Wine.
#
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake \
#         -DKINETRACE_IMGUI_SOURCE_DIR=<Debian's imgui source tree>
#
# scripts/test-windows does all of it, Wine's server included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KINETRACE_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix flavour: only its threads give GoogleTest and std::mutex what
# they need; the -win32 one lacks std::thread and friends.
set(CMAKE_C_COMPILER ${KINETRACE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KINETRACE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KINETRACE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KINETRACE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go inside each binary: a Windows
# machine has none of mingw-w64's DLLs, so the binaries may import only the
# system's DLLs and our own pluginsdk.dll.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# Wine as the emulator for ctest and for gtest_discover_tests. Headless and
# reproducible: a prefix of its own in the build tree, no display, no debug
# chatter, and a fixed locale (which also fixes the active code page).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KINETRACE_WINE NAMES wine wine64 wine-stable)
  if(KINETRACE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all WINEARCH=win64
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix LANG=C.UTF-8 LC_ALL=C.UTF-8
      ${KINETRACE_WINE})
  endif()
endif()

# Under Wine a Windows program sees the Unix root as drive Z:, so that is
# where a Windows build's source files are: __FILE__ (the descriptor's source
# file name) becomes an absolute Windows path, as a native build would give.
set(CMAKE_C_FLAGS_INIT "-fmacro-prefix-map=/=Z:/")
set(CMAKE_CXX_FLAGS_INIT "-fmacro-prefix-map=/=Z:/")
