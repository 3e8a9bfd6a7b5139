# Runs in CPack's staging tree before the Debian package is made: compresses
# the manual pages and the changelog with gzip -9n, as Debian's policy asks
# (no name or time stamp inside, so the bytes depend only on the content).
find_program(GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB pages "${root}/share/man/man1/*.1")
foreach(file IN LISTS pages ITEMS "${root}/share/doc/lintrace/changelog")
  execute_process(COMMAND ${GZIP} -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
