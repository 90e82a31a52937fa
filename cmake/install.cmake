# Install rules (GNUInstallDirs, so CMAKE_INSTALL_PREFIX and DESTDIR are honoured) and the Debian
# package that CPack makes from them:
#   bin/talliver_pc, bin/talliver_term        the two editions
#   share/talliver/TALLIVER.COM               the MS-DOS program, when clang and lld built it
#   share/man/man1/talliver_pc.1.gz, ...      the manual pages, compressed as Debian wants them
#   share/doc/talliver/README.md, docs/...    the documentation
#   share/doc/talliver/copyright              the copyright (Debian's machine-readable form)
#   share/doc/talliver/changelog.Debian.gz    the package's changelog
include(GNUInstallDirs)

install(TARGETS talliver_pc talliver_term RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET talliver_dos)
  install(FILES ${TALLIVER_DOS_DIR}/TALLIVER.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/talliver)
endif()

# gzip -9n: the most compression, and no name or time stamp inside, so the bytes depend only on
# the source (lintian wants both for manual pages and the changelog).
find_program(TALLIVER_GZIP gzip REQUIRED)
set(gz_dir ${CMAKE_BINARY_DIR}/gz)
set(gz_files)
foreach(src man/talliver_pc.1 man/talliver_term.1 cmake/package/changelog)
  get_filename_component(name ${src} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  add_custom_command(
    OUTPUT ${gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${src} ${gz_dir}/${name}
    COMMAND ${TALLIVER_GZIP} -9nf ${gz_dir}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src}
    COMMENT "gzip -9n ${src}"
    VERBATIM)
  list(APPEND gz_files ${gz_dir}/${name}.gz)
endforeach()
add_custom_target(talliver_gz_files ALL DEPENDS ${gz_files})

install(FILES ${gz_dir}/talliver_pc.1.gz ${gz_dir}/talliver_term.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/package/copyright
              ${gz_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The Debian package: `cmake --build BUILD --target package` (scripts/package.sh). The library
# dependencies come from dpkg-shlibdeps on the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talliver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# No mailbox stands behind the default (.invalid is reserved for that); a packager names one.
set(CPACK_PACKAGE_CONTACT "TALLIVER developers <talliver@talliver.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # talliver_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# mount needs fusermount3 to mount as a user; the library itself comes from dpkg-shlibdeps.
if(TALLIVER_MOUNT)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TALLIVER moves files between two computers joined by a serial cable, as\n\
checksummed, numbered packets, with a full-screen keyboard-driven interface.\n\
talliver_pc and talliver_term are two editions of one program; each COM port\n\
is wired to a serial device, a TCP peer such as an emulator's null-modem port,\n\
a pseudo-terminal or a virtual cable to another copy. The package also holds\n\
TALLIVER.COM, the program for real MS-DOS machines.")
include(CPack)
