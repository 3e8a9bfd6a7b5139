# The Debian package, made by CPack from the install rules:
#   cpack -G DEB   (scripts/package.sh does it from a release build)
# gives lintrace_<version>_<arch>.deb, its dependencies computed from the
# binaries by dpkg-shlibdeps.
set(LINTRACE_MAINTAINER "lintrace maintainers <lintrace@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lintrace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LINTRACE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the Marquez lineage server")
# CPack indents each line; Debian wants them under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "lintrace records and inspects data lineage on a Marquez server. A shell\n"
  "step of a data pipeline runs it once per action: it sends one OpenLineage\n"
  "run event (start, complete, fail, running), registers a dataset or a job,\n"
  "lists the server's namespaces, jobs, datasets and runs, or prints the\n"
  "lineage graph around a dataset as a text report or as JSON.\n"
  "\n"
  "lintrace-graph draws that graph as Graphviz DOT or as a Mermaid flowchart.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY lintrace)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LINTRACE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The kafka transport loads librdkafka when it is chosen (dlopen), so the
# library is not among the computed dependencies; it is recommended.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "librdkafka1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "graphviz")
# Debian compresses manual pages and changelogs; the install tree keeps them
# plain, so this is done in the package's staging tree only.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-compress.cmake)
include(CPack)
