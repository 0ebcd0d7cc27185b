# Run by CPack on its staging tree before packaging: compresses the manual
# pages and the changelog the way Debian wants them (gzip -9n: no name or
# time stamp, so the package builds the same twice).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog")
list(FILTER changelogs INCLUDE REGEX "/share/doc/krondell/changelog$")
if(NOT pages OR NOT changelogs)
  message(FATAL_ERROR "no manual pages or changelog in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
