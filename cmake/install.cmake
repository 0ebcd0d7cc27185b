# Install layout and the Debian package.
#
#   bin/krondell, bin/krondell-upload, bin/krondell-ftp
#   lib/systemd/system/ krondell-watch.service, the watch as a service
#   lib/krondell/dos/   the companion programs under their DOS names; the run
#                       finds them as ../lib/krondell/dos beside bin/krondell,
#                       so the prefix can be moved
#   share/man/man1/     krondell.1, krondell-upload.1, krondell-ftp.1
#   share/doc/krondell/ README.md, DIRS.TXT.example, KINDS.TXT.example, the
#                       Synchronet and ENiGMA examples, copyright, changelog
#
# The folder is spelt out rather than taken from CMAKE_INSTALL_LIBDIR: on
# Debian that holds a multiarch part the lookup does not know.
if(WIN32)  # a zip package instead
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
  return()
endif()
include(GNUInstallDirs)

set(KRONDELL_INSTALL_TOOLS_DIR lib/krondell/dos)
set(KRONDELL_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/krondell)
set(KRONDELL_INSTALL_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS krondell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pkunzip_exe pkxarc_exe unpack_any_exe scan_exe sort_exe command_com
        RUNTIME DESTINATION ${KRONDELL_INSTALL_TOOLS_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/krondell-upload ${PROJECT_SOURCE_DIR}/tools/krondell-ftp
        DESTINATION ${CMAKE_INSTALL_BINDIR})
# The watch as a service (enabled by the sysop once its folders are named).
install(FILES ${PROJECT_SOURCE_DIR}/tools/krondell-watch.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/docs/krondell.1 ${PROJECT_SOURCE_DIR}/docs/krondell-upload.1
              ${PROJECT_SOURCE_DIR}/docs/krondell-ftp.1
        DESTINATION ${KRONDELL_INSTALL_MAN1_DIR})

# The changelog carries the project's version, which Debian checks against
# the package's.
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/DIRS.TXT.example
              ${PROJECT_SOURCE_DIR}/docs/KINDS.TXT.example
              ${PROJECT_SOURCE_DIR}/docs/synchronet-file.ini.example
              ${PROJECT_SOURCE_DIR}/docs/enigma-config.hjson.example
              ${PROJECT_SOURCE_DIR}/docs/krondell-watch.default
              ${PROJECT_SOURCE_DIR}/docs/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog
        DESTINATION ${KRONDELL_INSTALL_DOC_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krondell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "krondell maintainers <maintainers@users.noreply.c-seed-cc591855.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch virus checker for WWIV bulletin board uploads")
set(CPACK_PACKAGE_DESCRIPTION
    "krondell checks uploads to a WWIV bulletin board for viruses, one upload
per run: it reads the board's chain file and its list of upload folders,
picks the next upload not yet checked, unpacks it (ZIP, ARC, self-extracting
EXE, archives inside archives) into a scratch folder, scans it with ClamAV
and appends the result to the sysop's log.
.
The companion programs it runs (PKUNZIP.EXE, PKXARC.EXE, UNPACK.EXE,
SCAN.EXE, SORT.EXE, COMMAND.COM) are included. krondell-upload hooks it
into WWIV 5's UPLOAD_CMD; krondell --verdict answers Synchronet's testers
and ENiGMA's scanners; the krondell-watch service checks uploads as they
arrive, FTP uploads too.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY krondell)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) names the runtime libraries: libarchive13,
# libc6, libstdc++6, libgcc-s1 on Debian 12.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libclamav is loaded only when SCAN.EXE scans in-process, so no program
# links it and dpkg-shlibdeps cannot see it: its package is named from the
# soname as Debian names library packages (libclamav.so.12: libclamav12),
# at least the version built against.
if(KRONDELL_LIBCLAMAV_PACKAGE_SONAME MATCHES "^(.*)\\.so\\.([0-9]+)$")
  set(libclamav_package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_1 MATCHES "[0-9]$")
    set(libclamav_package "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
  endif()
  string(TOLOWER "${libclamav_package}" libclamav_package)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libclamav_package} (>= ${KRONDELL_LIBCLAMAV_PACKAGE_VERSION})")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-daemon, clamav-freshclam")
# UNPACK.EXE's second readers, for what libarchive does not read (7Z
# filters and codecs, RAR 1.5 to 4 and solid RAR, some cabinets): without
# them those uploads stay "unable to decompress" or carry evidence.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "7zip | p7zip-full, unar, cabextract")
# Debian wants manual pages and the changelog compressed with gzip -9n.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake)

include(CPack)
