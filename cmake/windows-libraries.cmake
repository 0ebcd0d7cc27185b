# The archive libraries of the Windows build, static, from the prefix
# scripts/windows-libraries builds them into (build-windows/third-party/prefix
# unless KRONDELL_WINDOWS_LIBRARIES names another):
#   krondell_windows::archive  libarchive with bzip2, liblzma, zstd, lz4, zlib
#   krondell_windows::lzma     liblzma alone (PKUNZIP's LZMA header check)
#   krondell_windows::lhasa    liblhasa
# LIBRARIES.txt there, their versions and licences, goes into the zip
# package (windows-package.cmake).
include_guard(GLOBAL)
set(KRONDELL_WINDOWS_LIBRARIES "${CMAKE_BINARY_DIR}/third-party/prefix"
    CACHE PATH "The static Windows builds of libarchive, liblhasa and the compression libraries")
set(krondell_windows_stamp "${KRONDELL_WINDOWS_LIBRARIES}/libraries.stamp")
if(NOT EXISTS "${krondell_windows_stamp}")
  message(FATAL_ERROR "No Windows libraries in ${KRONDELL_WINDOWS_LIBRARIES}: "
          "bash scripts/windows-libraries ${CMAKE_BINARY_DIR} builds them (scripts/test-windows does)")
endif()
# A rebuilt prefix configures anew.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${krondell_windows_stamp}")
find_package(ZLIB REQUIRED)

# krondell_windows_library NAME FILE [DEFINITIONS...]: an imported static
# library of the prefix.
function(krondell_windows_library name file)
  add_library(krondell_windows::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(krondell_windows::${name} PROPERTIES
    IMPORTED_LOCATION "${KRONDELL_WINDOWS_LIBRARIES}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${KRONDELL_WINDOWS_LIBRARIES}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()

krondell_windows_library(bz2 libbz2.a)
krondell_windows_library(lzma liblzma.a LZMA_API_STATIC)
krondell_windows_library(zstd libzstd.a)
krondell_windows_library(lz4 liblz4.a)
krondell_windows_library(archive libarchive.a LIBARCHIVE_STATIC)
# advapi32: the Windows CryptoAPI libarchive hashes and draws random bytes with.
set_target_properties(krondell_windows::archive PROPERTIES INTERFACE_LINK_LIBRARIES
  "krondell_windows::lzma;krondell_windows::bz2;krondell_windows::zstd;krondell_windows::lz4;ZLIB::ZLIB;advapi32")
krondell_windows_library(lhasa liblhasa.a)
set_target_properties(krondell_windows::lhasa PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KRONDELL_WINDOWS_LIBRARIES}/include/liblhasa-1.0")
