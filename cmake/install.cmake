# Install rules (GNUInstallDirs, so CMAKE_INSTALL_PREFIX and DESTDIR are honoured) and the Debian
# package that CPack makes from them:
#   bin/talliver_pc, bin/talliver_term        the two editions
#   share/talliver/TALLIVER.COM               the MS-DOS program, when clang and lld built it
#   share/man/man1/talliver_pc.1, ...         the manual pages
#   share/doc/talliver/README.md, docs/...    the documentation
include(GNUInstallDirs)

install(TARGETS talliver_pc talliver_term RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET talliver_dos)
  install(FILES ${TALLIVER_DOS_DIR}/TALLIVER.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/talliver)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/man/talliver_pc.1 ${CMAKE_SOURCE_DIR}/man/talliver_term.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The Debian package: `cmake --build BUILD --target package` (scripts/package.sh). The library
# dependencies come from dpkg-shlibdeps on the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talliver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "TALLIVER developers <talliver@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # talliver_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TALLIVER moves files between two computers joined by a serial cable, as checksummed,\n\
numbered packets, with a full-screen keyboard-driven interface. talliver_pc and\n\
talliver_term are two editions of one program; each COM port is wired to a serial\n\
device, a TCP peer such as an emulator's null-modem port, a pseudo-terminal or a\n\
virtual cable to another copy. The package also holds TALLIVER.COM, the program\n\
for real MS-DOS machines.")
include(CPack)
