# GoogleTest for a Windows cross build, from the sources Debian ships in
# /usr/src/googletest (libgtest-dev), built inside the build folder.
set(KRONDELL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${KRONDELL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KRONDELL_GTEST_SOURCE} (apt-get install libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${KRONDELL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main)
  if(NOT TARGET GTest::${library})  # GoogleTest 1.11 and later define them
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
