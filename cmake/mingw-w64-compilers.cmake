# The mingw-w64 cross compilers for 64-bit Windows (the POSIX thread model,
# for std::thread and std::mutex), finding only what is built for Windows
# and linking statically, so a program imports only system DLLs. Included
# by mingw-w64.cmake, and the toolchain scripts/windows-libraries builds the
# libraries with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(krondell_mingw x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${krondell_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${krondell_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${krondell_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${krondell_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: zlib's import library would make the programs
# depend on zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
