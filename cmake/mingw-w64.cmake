# Cross-compiles for 64-bit Windows on Debian with the MinGW-w64 compilers
# (posix thread model), linking everything statically, against the libraries
# scripts/windows-deps built:
#
#   scripts/windows-deps            # writes build-win/windows-deps.cmake
#   scripts/wine-prefix             # the Wine prefix the tests run in
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# TARNWICK_WINDOWS_DEPS is the list of library folders (each with include/,
# lib/ and lib/pkgconfig or lib/cmake); when it is not given, it is read from
# windows-deps.cmake in the build folder. Libraries, headers, CMake packages
# and pkg-config files are looked up only there and in the MinGW sysroot,
# never in the Linux system's folders.
#
# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, used by CTest
# and by test discovery) in the prefix TARNWICK_WINE_PREFIX (default:
# wine-prefix in the build folder), with Wine's messages silenced.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWICK_MINGW_TRIPLE}-windres)
set(TARNWICK_MINGW_SYSROOT /usr/${TARNWICK_MINGW_TRIPLE})

# try_compile projects read this file again in a folder of their own: they
# get the build's settings passed along instead of reading the build folder.
get_property(_tarnwick_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WINDOWS_DEPS TARNWICK_WINE_PREFIX)

if(NOT DEFINED TARNWICK_WINDOWS_DEPS AND NOT _tarnwick_in_try_compile)
  if(EXISTS "${CMAKE_BINARY_DIR}/windows-deps.cmake")
    include("${CMAKE_BINARY_DIR}/windows-deps.cmake")
  else()
    message(FATAL_ERROR "No library folders for the Windows build: run scripts/windows-deps "
                        "(it writes ${CMAKE_BINARY_DIR}/windows-deps.cmake) or give -DTARNWICK_WINDOWS_DEPS=<folders>")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH ${TARNWICK_MINGW_SYSROOT} ${TARNWICK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only (MinGW packages also ship import libraries, libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads only the library folders' .pc files.
set(_tarnwick_pc_dirs "")
foreach(_dir IN LISTS TARNWICK_WINDOWS_DEPS)
  list(APPEND _tarnwick_pc_dirs "${_dir}/lib/pkgconfig" "${_dir}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _tarnwick_pc_dirs "${_tarnwick_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_tarnwick_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# One self-contained executable: no libgcc, libstdc++ or winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine runs the test programs. Debian installs the 64-bit loader outside PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(TARNWICK_WINE_LOADER /usr/lib/wine/wine64)
else()
  find_program(TARNWICK_WINE_LOADER NAMES wine64 wine)
endif()
if(NOT DEFINED TARNWICK_WINE_PREFIX AND NOT _tarnwick_in_try_compile)
  set(TARNWICK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the tests run in")
endif()
if(TARNWICK_WINE_LOADER AND TARNWICK_WINE_PREFIX)
  # mscoree and mshtml disabled: no Mono or Gecko prompt. Tools installed as
  # fakes are named native in the prefix's registry (scripts/wine-prefix).
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${TARNWICK_WINE_PREFIX}"
      WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${TARNWICK_WINE_LOADER})
endif()
