# Cross-builds krondell for 64-bit Windows with mingw-w64 (the compilers in
# mingw-w64-compilers.cmake), every program linked statically so it imports
# only system DLLs. The tests run under Wine: CTest and test discovery
# start each .exe through CMAKE_CROSSCOMPILING_EMULATOR.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# WINEPREFIX, when set, names the Wine prefix; otherwise one is made inside
# the build folder on the first configure.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-compilers.cmake)

# Wide (W) calls throughout: UNICODE picks them for the unsuffixed names.
# Windows 7 SP1 is the oldest Windows the programs run on (the README says
# so): the headers declare nothing newer, and scripts/test-windows checks
# that no program imports a later call, whatever a static library brings.
# (SP1 for WSA_FLAG_NO_HANDLE_INHERIT; FindExInfoBasic and
# FIND_FIRST_EX_LARGE_FETCH are Windows 7's.)
# The C99 printf of mingw-w64 (%zu, %lld); GCC still checks format(printf)
# against the Microsoft runtime's, so its format warnings are off here (the
# Linux build keeps them).
set(krondell_windows_flags
    "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -D__USE_MINGW_ANSI_STDIO=1 -Wno-format")
set(CMAKE_C_FLAGS_INIT "${krondell_windows_flags}")
set(CMAKE_CXX_FLAGS_INIT "${krondell_windows_flags}")

# Debian keeps wine64 out of PATH.
find_program(KRONDELL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KRONDELL_WINE)
  find_program(KRONDELL_WINE NAMES wine64 wine)
endif()
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(KRONDELL_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "The Wine prefix the tests run in")
else()
  set(KRONDELL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "The Wine prefix the tests run in")
endif()
if(KRONDELL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEPREFIX=${KRONDELL_WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= ${KRONDELL_WINE})
  # The prefix is made once, not by the first of many tests started at once.
  get_property(krondell_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT krondell_in_try_compile AND NOT EXISTS "${KRONDELL_WINEPREFIX}/system.reg")
    get_filename_component(krondell_wine_folder "${KRONDELL_WINE}" DIRECTORY)
    message(STATUS "Making the Wine prefix ${KRONDELL_WINEPREFIX}")
    execute_process(
      COMMAND env WINEDEBUG=-all WINEPREFIX=${KRONDELL_WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
              ${krondell_wine_folder}/wine64 wineboot --init
      RESULT_VARIABLE krondell_wineboot_status OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND env WINEPREFIX=${KRONDELL_WINEPREFIX} ${krondell_wine_folder}/wineserver -w)
  endif()
endif()
