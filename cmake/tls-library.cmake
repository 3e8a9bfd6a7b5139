# OpenSSL as a library of its own, lintrace-tls.so, which the program opens
# at its first TLS connection (src/http/tls_library.cc); included after
# cmake/curl.cmake, before the targets that use it.
#
# Linked into the position-independent program, libssl and libcrypto bring
# some 18,000 of its 21,000 relative relocations and 370 kB of tables of
# function pointers, which the loader writes (each page copied) at every
# start, whatever the command; a run over plain http never calls any of it.
# Kept in the library, those relocations are made only when an https URL or
# an https proxy is used, and the start of every other run is the start of a
# program without OpenSSL (bench/README.md, "The link").
#
# The program reaches OpenSSL through one entry per function that libcurl
# calls, made from the archives by scripts/tls-entries.sh; the library
# exports exactly those. It is looked for beside the program and in
# ../lib/lintrace, so an install puts it in PREFIX/lib/lintrace (the
# programs in PREFIX/bin); a program copied alone works over http and
# reports over https that the library is missing.
#
# Made with the bundled libcurl on x86-64 (the entries are x86-64 code),
# unless the programs carry their own C library (LINTRACE_LINK=static),
# which cannot open a shared library, or are built with the sanitizers
# (linked the usual way, cmake/program-link.cmake); LINTRACE_TLS_LIBRARY=OFF
# links OpenSSL into the programs as before. LINTRACE_TLS_LIBRARY_USED tells
# the rest of the build which it is.

# The OpenSSL entry points that src/http/openssl_init.cc takes over with the
# bundled libcurl (src/http/CMakeLists.txt); the library exports them too.
set(LINTRACE_OPENSSL_WRAPPED OPENSSL_init_ssl OPENSSL_cpuid_setup SSL_CTX_new RAND_status)
option(LINTRACE_TLS_LIBRARY
       "With the bundled libcurl on x86-64: OpenSSL in lintrace-tls.so, opened at the first TLS connection" ON)
set(LINTRACE_TLS_LIBRARY_USED OFF)
if(LINTRACE_TLS_LIBRARY AND LINTRACE_CURL_USED STREQUAL "bundled"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   AND NOT LINTRACE_LINK STREQUAL "static" AND NOT LINTRACE_SANITIZE)
  set(LINTRACE_TLS_LIBRARY_USED ON)
endif()
if(NOT LINTRACE_TLS_LIBRARY_USED)
  return()
endif()
# The processor probe is made by the library's own start code when it is
# opened (and cannot be exported: libcrypto refers to it as hidden), so
# there is no probe to put off in the program.
list(REMOVE_ITEM LINTRACE_OPENSSL_WRAPPED OPENSSL_cpuid_setup)

enable_language(C)
enable_language(ASM)
set(tls_entries ${PROJECT_BINARY_DIR}/tls/entries.S)
set(tls_exports ${PROJECT_BINARY_DIR}/tls/exports.map)
set(tls_undefined ${PROJECT_BINARY_DIR}/tls/undefined.ld)
add_custom_command(
  OUTPUT ${tls_entries} ${tls_exports} ${tls_undefined}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tls
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tls-entries.sh ${CMAKE_NM} ${tls_entries} ${tls_exports} ${tls_undefined}
          ${LINTRACE_CURL_PREFIX}/lib/libcurl.a ${LINTRACE_SSL_STATIC} ${LINTRACE_CRYPTO_STATIC}
          --also ${LINTRACE_OPENSSL_WRAPPED}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/tls-entries.sh ${LINTRACE_CURL_PREFIX}/lib/libcurl.a
          ${LINTRACE_SSL_STATIC} ${LINTRACE_CRYPTO_STATIC}
  COMMENT "Listing the OpenSSL functions libcurl calls"
  VERBATIM)

# The program's side: the entries and their loader.
add_library(lintrace_tls_entries OBJECT ${tls_entries} ${PROJECT_SOURCE_DIR}/src/http/tls_library.cc)
target_include_directories(lintrace_tls_entries PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(lintrace_tls_entries PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The library: OpenSSL's archives, of which the exported functions and what
# they reach are kept. It is opened by path, so it has no SONAME.
add_library(lintrace-tls MODULE ${PROJECT_SOURCE_DIR}/src/http/tls_library_module.c)
set_target_properties(lintrace-tls PROPERTIES
  PREFIX "" OUTPUT_NAME lintrace-tls
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  LINK_DEPENDS "${tls_exports};${tls_undefined}")
target_link_options(lintrace-tls PRIVATE
  -static-libgcc
  "LINKER:--version-script=${tls_exports}"
  LINKER:--gc-sections LINKER:--as-needed LINKER:-z,now LINKER:-z,relro LINKER:-z,defs
  # Its calls among its own functions stay inside it, whatever else the
  # process has loaded (the kafka transport brings the system's OpenSSL).
  LINKER:-Bsymbolic)
# The version script names what to export; the archives' members that define
# it are taken by the same names, given as undefined in front of them.
add_custom_target(lintrace_tls_exports DEPENDS ${tls_exports} ${tls_undefined})
add_dependencies(lintrace-tls lintrace_tls_exports)
target_link_libraries(lintrace-tls PRIVATE
  ${tls_undefined} ${LINTRACE_SSL_STATIC} ${LINTRACE_CRYPTO_STATIC} Threads::Threads ${CMAKE_DL_LIBS})
message(STATUS "OpenSSL: in lintrace-tls.so, opened at the first TLS connection")
