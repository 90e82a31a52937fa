# Install rules (GNUInstallDirs: CMAKE_INSTALL_PREFIX and DESTDIR are honoured) and the Debian
# package made from them by CPack.
include(GNUInstallDirs)
