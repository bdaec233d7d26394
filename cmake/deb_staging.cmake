# Run by CPack once the package's files are staged, before the package is
# made (CPACK_PRE_BUILD_SCRIPTS in deb_package.cmake). As Debian's own
# tools leave a package: the programs without the .comment and .note
# sections (dh_strip removes them, CPack's strip does not), and the
# package's lintian overrides in usr/share/lintian/overrides.
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB programs ${staged}/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_DUMPUTIL_STRIP} --remove-section=.comment --remove-section=.note ${program}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${program}: ${status}")
  endif()
endforeach()
set(overrides_dir ${staged}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides_dir})
configure_file(${CPACK_DUMPUTIL_LINTIAN_OVERRIDES} ${overrides_dir}/${CPACK_PACKAGE_NAME} COPYONLY)
