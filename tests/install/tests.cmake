# The install tests: manual pages, shell completion, lintrace-graph's
# pictures, `cmake --install`, the Debian package (installed in Debian 13
# too), the bundled build's deferred TLS set-up, and the listing of skipped
# tests that scripts/test.sh prints. They run the programs of this build tree.
if(LINTRACE_TESTS)
  foreach(name graph man completion package readme skipped)
    add_test(NAME install.${name}
             COMMAND ${LINTRACE_PYTHON} -m unittest -v test_${name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(install.${name} PROPERTIES
      ENVIRONMENT "LINTRACE_BIN=$<TARGET_FILE:lintrace>;LINTRACE_GRAPH_BIN=$<TARGET_FILE:lintrace-graph>;LINTRACE_BUILD_DIR=${CMAKE_BINARY_DIR};LINTRACE_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 600)
  endforeach()
  # The deferred OpenSSL set-up and the program's one shared library, the C
  # library, belong to the bundled libcurl's link.
  if(LINTRACE_CURL_USED STREQUAL "bundled")
    add_test(NAME install.tls_setup
             COMMAND ${LINTRACE_PYTHON} -m unittest -v test_tls_setup
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(install.tls_setup PROPERTIES
      ENVIRONMENT "LINTRACE_BIN=$<TARGET_FILE:lintrace>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 300)
    # In a Debian 13 root made once with debootstrap (skipped where it
    # cannot be made): host names through that system's NSS modules.
    add_test(NAME install.debian13
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/debian13.sh $<TARGET_FILE:lintrace>)
    set_tests_properties(install.debian13 PROPERTIES
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
  # The package test makes a release build of its own; alone, it neither
  # slows the timing-sensitive tests nor competes with them for the cores.
  set_tests_properties(install.package PROPERTIES RUN_SERIAL TRUE TIMEOUT 1500)
endif()
