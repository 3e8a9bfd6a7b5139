# How the programs (lintrace, lintrace-graph) are linked. Included after the
# targets are defined; every link decision of the build is made here, except
# which libcurl is used (cmake/curl.cmake) and the OpenSSL entry points that
# src/http routes to its deferred set-up.
#
# With the bundled libcurl the programs are position-independent executables
# that take the C library from the system and carry everything else inside:
# libcurl, OpenSSL and zlib (cmake/curl.cmake), libstdc++ and libgcc. So a
# run loads one shared library, and the program's own image, with the HTTP
# and JSON parsers that read what a server sends, sits at a random address.
# The system's C library also brings the system's name service: the host
# sources named in /etc/nsswitch.conf (myhostname, mdns, resolve, ...) are
# loaded as that system built them, wherever the program is copied.
#
# What a start costs (bench/README.md has the figures of every link): the
# loader applies every relative relocation of the program, and every page
# it writes is a page copied. With OpenSSL inside, that was some 21,000,
# most of them in OpenSSL's tables of function pointers (about 340 kB of
# libcrypto's data): about 100 more page faults than a program at a fixed
# address, some 0.5 to 1 ms here. So on x86-64 OpenSSL is a library of its
# own, opened at the first TLS connection (cmake/tls-library.cmake), and a
# start applies about 3,100 (the C++ runtime, libcurl and the program's own).
# The relocations are kept as plain entries (about 75 kB, read once in
# order): stored as a bitmap (-z pack-relative-relocs) they take less,
# but the loader spends more instructions decoding them (843,000 against
# 827,000 for `version`, counted), the starts measured no faster, and the
# program would then need a C library of 2.36 or later. As linked, it needs
# 2.35 (_dl_find_object, which the static unwinder of libgcc calls; the
# rest needs 2.34): Debian 12, Ubuntu 22.04 or later.
#   -z now                   every C library symbol bound before main; with
#                            -z relro their table is then read-only (full
#                            RELRO). Lazy binding measured no faster: the
#                            program calls few C library functions.
#   --gc-sections            unused functions and data of the archives are
#                            dropped (curl is built with function sections).
#   --as-needed              no shared library the program does not call.
#
# LINTRACE_LINK=nopie keeps the system's C library but puts the program at a
# fixed address: nothing of it is relocated, and it starts about as fast as
# the fully static one, at the price of the fixed address.
#
# LINTRACE_LINK=static links the C library in as well, in a program at a
# fixed address: no loader and no relocations, the fastest start there is,
# but names are then looked up by the copy of the C library built into the
# program, which loads host sources named in /etc/nsswitch.conf from the
# system it runs on; one built for another version of the C library kills
# it (Debian 13's, for instance: SIGFPE). The linker warns about this.
#
# The system libcurl (-DLINTRACE_CURL=system) and the sanitizer builds link
# everything the usual way, shared.
set(LINTRACE_LINK pie CACHE STRING
    "How the bundled build links its programs: pie (the system's C library, the rest inside), nopie (the same at a fixed address) or static (everything inside, fixed address)")
set_property(CACHE LINTRACE_LINK PROPERTY STRINGS pie nopie static)
if(NOT LINTRACE_LINK MATCHES "^(pie|nopie|static)$")
  message(FATAL_ERROR "LINTRACE_LINK is pie, nopie or static, not '${LINTRACE_LINK}'")
endif()

if(NOT LINTRACE_CURL_USED STREQUAL "bundled" OR LINTRACE_SANITIZE)
  return()
endif()

set(programs lintrace lintrace-graph)
set(link_options -static-libstdc++ -static-libgcc LINKER:--gc-sections LINKER:--as-needed)
if(LINTRACE_LINK STREQUAL "pie")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(${programs} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  list(APPEND link_options
    LINKER:-z,now LINKER:-z,relro)
  message(STATUS "programs: position independent, the system's C library, the rest static")
elseif(LINTRACE_LINK STREQUAL "nopie")
  set_target_properties(${programs} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  list(APPEND link_options -no-pie LINKER:-z,now LINKER:-z,relro)
  message(STATUS "programs: at a fixed address, the system's C library, the rest static")
else()
  message(WARNING
    "LINTRACE_LINK=static: the programs carry their own C library at a fixed "
    "address. Host names whose look-up needs a module named in the running "
    "system's /etc/nsswitch.conf (mdns, myhostname, resolve, ...) can crash "
    "the program there; the default, pie, has no such limit.")
  list(APPEND link_options -static -no-pie)
endif()
foreach(program ${programs})
  target_link_options(${program} PRIVATE ${link_options})
endforeach()
# The library that lintrace opens for TLS (cmake/tls-library.cmake) is made
# with it, beside it.
if(LINTRACE_TLS_LIBRARY_USED)
  add_dependencies(lintrace lintrace-tls)
endif()
