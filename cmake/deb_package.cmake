# The Debian package of what cmake/install.cmake installs: make deb, or
# `cmake --build <dir> --target package`. Its dependencies come from
# dpkg-shlibdeps, so that they name the libraries the programs link.

# The package's changelog names the version it was written for.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/deb/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^dumputil \\(${DUMPUTIL_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog begins with '${changelog_top}', "
                      "not an entry for version ${DUMPUTIL_VERSION} (version.h)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dumputil)
set(CPACK_PACKAGE_VERSION ${DUMPUTIL_VERSION})
set(CPACK_PACKAGE_CONTACT "the dumputil developers <dumputil@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system data loader for ZELV Q7/Q9 keyboard instruments")
set(CPACK_PACKAGE_DESCRIPTION
  "dumputil sends a system data file (operating system, PCM, preset, demo or
IPL image) to a ZELV Q7/Q9 keyboard instrument through a serial port, as
MIDI System Exclusive messages in numbered, acknowledged packets with
checksums.

The package also holds dumputil-ports, which lists the serial devices of
the machine and whether they can be used, dumputil-file, which tells what
a system data file is, whether dumputil loads it and how long a load
takes, and makes sample images, and q7sim, an emulated instrument on a
pseudo-terminal to rehearse a load with.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The staged programs lose their .comment sections and the overrides go in
# (cmake/deb_staging.cmake, which reads the two CPACK_DUMPUTIL_ names).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
set(CPACK_DUMPUTIL_STRIP ${CMAKE_STRIP})
set(CPACK_DUMPUTIL_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/deb/lintian-overrides)
include(CPack)
