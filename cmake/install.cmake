# What `cmake --install` puts where, under the prefix: the two programs, their
# manual pages, the shell completions and the documentation. The Debian
# package (package.cmake) is made from the same rules.
include(GNUInstallDirs)

install(TARGETS lintrace lintrace-graph RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# OpenSSL's library, where lintrace looks for it: ../lib/lintrace from its
# own folder (cmake/tls-library.cmake), so under lib whatever the libdir.
if(LINTRACE_TLS_LIBRARY_USED)
  install(TARGETS lintrace-tls LIBRARY DESTINATION lib/lintrace)
endif()
install(FILES doc/lintrace.1 doc/lintrace-graph.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file named after it.
install(FILES completion/lintrace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lintrace)
install(FILES completion/lintrace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lintrace-graph)
# zsh has no completion directory common to every prefix: Debian's zsh reads
# the packages' from /usr/share/zsh/vendor-completions and local ones from
# /usr/local/share/zsh/site-functions (zsh's own directory for a prefix). The
# prefix is known only at install time (`cmake --install --prefix`, or /usr
# when CPack makes the package), so the choice is made then.
set(LINTRACE_ZSH_COMPLETION ${CMAKE_CURRENT_SOURCE_DIR}/completion/_lintrace)
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/*$\")
    set(lintrace_zsh_dir vendor-completions)
  else()
    set(lintrace_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${lintrace_zsh_dir}\"
       TYPE FILE FILES \"${LINTRACE_ZSH_COMPLETION}\")
")
install(FILES README.md doc/copyright doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
