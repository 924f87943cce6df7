# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` lays out, and the Debian package built from it (cpack -G DEB).
#
#   bin/pellucan, bin/pellucan-cli
#   share/pellucan/                 language.ini, help.html, Pellucan.conf: the copies the
#                                   programs use when the working directory has none
#   share/applications/             the desktop entry
#   share/metainfo/                 the AppStream description
#   share/icons/hicolor/<size>/apps the icon (drawn by tools/make_images)
#   share/man/man1/pellucan-cli.1
#   share/polkit-1/actions/         the policy that lets pkexec run bin/pellucan by name
include(GNUInstallDirs)

foreach(program pellucan pellucan-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(PELLUCAN_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/pellucan)
install(FILES ${CMAKE_SOURCE_DIR}/resources/language.ini ${CMAKE_SOURCE_DIR}/docs/help.html
        DESTINATION ${PELLUCAN_INSTALL_DATADIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/lib/sc/Pellucan.conf)
  install(FILES ${CMAKE_SOURCE_DIR}/lib/sc/Pellucan.conf DESTINATION ${PELLUCAN_INSTALL_DATADIR})
endif()

set(PELLUCAN_LINUX_DIR ${CMAKE_SOURCE_DIR}/resources/linux)
install(FILES ${PELLUCAN_LINUX_DIR}/org.pellucan.Pellucan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PELLUCAN_LINUX_DIR}/org.pellucan.Pellucan.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/docs/pellucan-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# polkit reads only /usr/share/polkit-1/actions, so the policy takes effect for an
# installation under /usr (the package); exec.path names the installed program.
set(PELLUCAN_INSTALLED_GUI ${CMAKE_INSTALL_FULL_BINDIR}/pellucan)
configure_file(${PELLUCAN_LINUX_DIR}/org.pellucan.Pellucan.policy.in
               ${CMAKE_BINARY_DIR}/org.pellucan.Pellucan.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.pellucan.Pellucan.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# The Debian package (tools/make-deb.sh builds it with the prefix /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellucan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pellucan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find deleted files on a disk and copy them back out")
# The package's long description (cpack puts the summary line above it).
set(CPACK_PACKAGE_DESCRIPTION
    "Pellucan scans FAT and NTFS volumes for deleted files, finds files by their\n"
    "content on damaged or formatted volumes, and searches disks for lost\n"
    "partitions. It reads disks and disk images and writes the chosen files to\n"
    "another folder. The package holds the desktop program and pellucan-cli.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pellucan developers <pellucan@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link (Qt 6, libblkid, zlib, ...) come from
# dpkg-shlibdeps; the rest is what Qt loads at run time: the X11 platform plugin and fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation | fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
