# What `cmake --install` puts where, under the prefix: the two programs, their
# manual pages, the shell completions and the documentation. The Debian
# package (package.cmake) is made from the same rules.
include(GNUInstallDirs)

install(TARGETS lintrace lintrace-graph RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/lintrace.1 doc/lintrace-graph.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file named after it.
install(FILES completion/lintrace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lintrace)
install(FILES completion/lintrace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lintrace-graph)
install(FILES completion/_lintrace DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES README.md doc/copyright doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
