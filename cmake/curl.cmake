# Which libcurl the http library links, as the target CURL::libcurl.
#
#   bundled  a libcurl made for this tool by scripts/build-curl.sh from
#            Debian's curl source package (HTTP and HTTPS only, OpenSSL,
#            zlib), linked statically with OpenSSL and zlib, so that a run
#            does not pay for loading dozens of shared libraries (how the
#            program itself is linked: cmake/program-link.cmake). It is built
#            when the project is configured and kept under
#            LINTRACE_CURL_PREFIX until Debian's curl, OpenSSL or zlib
#            packages move (scripts/build-curl.sh). When the source package cannot
#            be had, the system's shared libcurl is used instead, with a
#            warning.
#   system   the system's shared libcurl (libcurl4-openssl-dev).
set(LINTRACE_CURL bundled CACHE STRING "libcurl to link: bundled (static, built from Debian's source package) or system (shared)")
set_property(CACHE LINTRACE_CURL PROPERTY STRINGS bundled system)
set(LINTRACE_CURL_PREFIX ${CMAKE_SOURCE_DIR}/build/deps/curl CACHE PATH
    "Where the bundled libcurl is built and kept")

if(NOT LINTRACE_CURL MATCHES "^(bundled|system)$")
  message(FATAL_ERROR "LINTRACE_CURL is bundled or system, not '${LINTRACE_CURL}'")
endif()

set(LINTRACE_CURL_USED ${LINTRACE_CURL})
if(LINTRACE_CURL STREQUAL "bundled")
  # Configure runs of several build folders may start at once; one builds.
  file(MAKE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/deps)
  file(LOCK ${CMAKE_SOURCE_DIR}/build/deps/curl.lock TIMEOUT 1800 RESULT_VARIABLE lock_error)
  if(lock_error)
    message(FATAL_ERROR "cannot lock ${CMAKE_SOURCE_DIR}/build/deps/curl.lock: ${lock_error}")
  endif()
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-curl.sh ${LINTRACE_CURL_PREFIX}
                  RESULT_VARIABLE curl_status)
  file(LOCK ${CMAKE_SOURCE_DIR}/build/deps/curl.lock RELEASE)
  if(curl_status EQUAL 3)
    message(WARNING
      "The curl source package could not be fetched, so this build links the "
      "system's shared libcurl instead of the bundled static one. It works the "
      "same, but each run starts slower. Configure with -DLINTRACE_CURL=system "
      "to choose this on purpose.")
    set(LINTRACE_CURL_USED system)
  elseif(NOT curl_status EQUAL 0)
    message(FATAL_ERROR "building the bundled libcurl failed (scripts/build-curl.sh: ${curl_status})")
  endif()
endif()

if(LINTRACE_CURL_USED STREQUAL "system")
  find_package(CURL REQUIRED)
  message(STATUS "libcurl: the system's shared library")
  return()
endif()

# The static libraries of the system's OpenSSL and zlib (libssl-dev,
# zlib1g-dev), never their shared forms.
find_library(LINTRACE_SSL_STATIC libssl.a REQUIRED)
find_library(LINTRACE_CRYPTO_STATIC libcrypto.a REQUIRED)
find_library(LINTRACE_Z_STATIC libz.a REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(CURL::libcurl STATIC IMPORTED)
file(READ ${LINTRACE_CURL_PREFIX}/version curl_version)
string(STRIP "${curl_version}" curl_version)
# src/http puts the object of its OpenSSL set-up (openssl_init.cc) in front
# of these archives, with the link options that route OpenSSL's entry points
# to it.
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${LINTRACE_CURL_PREFIX}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${LINTRACE_CURL_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${LINTRACE_SSL_STATIC};${LINTRACE_CRYPTO_STATIC};${LINTRACE_Z_STATIC};Threads::Threads;${CMAKE_DL_LIBS}")
message(STATUS "libcurl: bundled ${curl_version}, static (${LINTRACE_CURL_PREFIX})")
# The script keys its kept build on Debian's package versions; a package
# installed or upgraded re-runs this configure step, and with it the check.
if(EXISTS /var/lib/dpkg/status)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /var/lib/dpkg/status)
endif()
