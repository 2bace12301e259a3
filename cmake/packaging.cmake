# Installation, the Debian packages and the generated completions and manual page.
# Components: "zentu" (the client with its completions and manual page), "devserver", and
# "server" (zentu-server with its systemd unit and an example configuration).
include(GNUInstallDirs)

set(ZENTU_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/gendocs ${CMAKE_BINARY_DIR}/tools/gendocs)

install(TARGETS zentu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zentu)
install(FILES ${ZENTU_DOCS_DIR}/zentu.bash RENAME zentu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT zentu)
install(FILES ${ZENTU_DOCS_DIR}/_zentu DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT zentu)
install(FILES ${ZENTU_DOCS_DIR}/zentu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT zentu)
install(TARGETS zentu-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devserver)
set(ZENTU_SERVER_PKG ${CMAKE_SOURCE_DIR}/packaging/zentu-server)
install(TARGETS zentu-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${ZENTU_SERVER_PKG}/zentu-server.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${ZENTU_SERVER_PKG}/server.yml.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentu-server
        COMPONENT server)

# One .deb per component. Library dependencies come from dpkg-shlibdeps, so they always match
# what the executables were linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentu)
set(CPACK_PACKAGE_VERSION ${ZENTU_VERSION})
set(CPACK_PACKAGE_CONTACT "zentu developers <dev@zentu.dev>")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL zentu devserver server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ZENTU_PACKAGE_NAME zentu)
# libcurl is opened at run time, so the automatic library scan cannot see it.
set(CPACK_DEBIAN_ZENTU_PACKAGE_DEPENDS "libcurl4 (>= 7.66.0)")
set(CPACK_DEBIAN_ZENTU_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_ZENTU_PACKAGE_SUGGESTS "xdg-utils")
# No shared summary: CPack would put it above each description; the first lines here are the
# per-package summaries.
set(CPACK_DEBIAN_ZENTU_DESCRIPTION
    "put a local service on the internet through a tunnel server\n Command-line tunnel client with shell completions and a manual page.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME zentu-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVSERVER_DESCRIPTION
    "local tunnel server for trying out and testing zentu\n Serves HTTP and TCP tunnels on this machine, with a demo app and test controls.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zentu-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${ZENTU_SERVER_PKG}/postinst)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "self-hosted tunnel server for zentu clients\n HTTP, HTTPS (wildcard certificate, TLS passthrough by SNI) and TCP tunnels,\n tokens per client, sticky names, access log, Prometheus metrics, systemd unit.")
include(CPack)

if(ZENTU_TESTS)
  set(install_tests ${CMAKE_SOURCE_DIR}/tests/install)
  add_test(NAME install.completion COMMAND bash ${install_tests}/completion_test.sh ${ZENTU_DOCS_DIR})
  add_test(NAME install.man_page COMMAND bash ${install_tests}/man_page_test.sh ${ZENTU_DOCS_DIR}/zentu.1)
  set_tests_properties(install.completion install.man_page PROPERTIES LABELS "unit")
  # Building the packages re-installs and strips everything; once, in the normal build, is enough.
  if(NOT ZENTU_SANITIZE)
    add_test(NAME install.package
             COMMAND bash ${install_tests}/package_test.sh ${CMAKE_BINARY_DIR} ${ZENTU_VERSION})
    set_tests_properties(install.package PROPERTIES LABELS "e2e" TIMEOUT 300)
  endif()
endif()
