# Install layout and the zip package of the Windows build (cpack -G ZIP):
# krondell-0.1.0-win64.zip holds one folder, krondell\, which unpacked in
# C:\wwiv is the C:\wwiv\krondell the README's UPLOAD_CMD names:
#
#   krondell.exe, krondell-upload.exe
#   dos\          the companion programs under their DOS names; the run
#                 finds them as dos\ beside krondell.exe
#   krondell.txt, krondell-upload.txt   the manual pages as text, Windows'
#                 paths, hook and clamd
#   README.md, DIRS.TXT.example (Windows paths), KINDS.TXT.example,
#   copyright     all with CR LF lines
#   LIBRARIES.txt the versions and licences of the libraries linked in
#                 (cmake/windows-libraries.cmake)
set(krondell_manual_pages krondell krondell-upload)

install(TARGETS krondell krondell_upload_exe RUNTIME DESTINATION .)
install(TARGETS pkunzip_exe pkxarc_exe unpack_any_exe scan_exe sort_exe command_com RUNTIME DESTINATION dos)

# Windows has no man: the pages are rendered to text here when man and col
# (man-db, bsdextrautils) are at hand, else shipped as their sources.
find_program(KRONDELL_MAN man)
find_program(KRONDELL_COL col)
foreach(page IN LISTS krondell_manual_pages)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1)
  if(KRONDELL_MAN AND KRONDELL_COL)
    set(text ${PROJECT_BINARY_DIR}/packaging/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DMAN=${KRONDELL_MAN} -DCOL=${KRONDELL_COL} -DPAGE=${source} -DOUT=${text}
              -P ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
      COMMENT "Rendering ${page}.1 as text")
    list(APPEND krondell_manual_texts ${text})
    install(FILES ${text} DESTINATION .)
  else()
    message(STATUS "No man or col: the zip package holds ${page}.1 unrendered")
    install(FILES ${source} DESTINATION .)
  endif()
endforeach()
if(krondell_manual_texts)
  add_custom_target(krondell_manual_text ALL DEPENDS ${krondell_manual_texts})
endif()
# Text files with CR LF lines; DIRS.TXT.example with Windows paths (a
# run drops a folder it cannot find, as /srv/wwiv/... is on Windows).
foreach(text README.md docs/windows/DIRS.TXT.example docs/KINDS.TXT.example docs/copyright)
  get_filename_component(name ${text} NAME)
  set(packaged ${PROJECT_BINARY_DIR}/packaging/${name})
  add_custom_command(OUTPUT ${packaged}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${text} -DOUT=${packaged}
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf-copy.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${CMAKE_CURRENT_LIST_DIR}/crlf-copy.cmake
    COMMENT "Packaging ${name} with CR LF lines")
  list(APPEND krondell_packaged_texts ${packaged})
  install(FILES ${packaged} DESTINATION .)
endforeach()
add_custom_target(krondell_packaged_text ALL DEPENDS ${krondell_packaged_texts})
install(FILES ${KRONDELL_WINDOWS_LIBRARIES}/LIBRARIES.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME krondell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "krondell maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch virus checker for WWIV bulletin board uploads")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME krondell-${PROJECT_VERSION}-win64)
# The one folder in the zip is krondell, whatever the version.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /krondell)
set(CPACK_STRIP_FILES ON)
include(CPack)
