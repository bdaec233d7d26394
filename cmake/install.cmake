# What `cmake --install` puts where: the programs into bin/, their man pages
# into share/man/man1, the README with the pages of docs/, the licence and
# the changelog into share/doc/dumputil. Included last, once every program
# is a target.
include(GNUInstallDirs)

# The version is read from version.h, the one place that holds it.
file(STRINGS ${CMAKE_SOURCE_DIR}/version.h version_line REGEX "DUMPUTIL_VERSION\\[\\] = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" DUMPUTIL_VERSION "${version_line}")

# q7sim is built where it runs (POSIX hosts).
set(installed_programs dumputil dumputil-file)
foreach(program q7sim dumputil-ports)
  if(TARGET ${program})
    list(APPEND installed_programs ${program})
  endif()
endforeach()
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/dumputil)
install(FILES README.md DESTINATION ${doc_dir})
# The pages the README links to, in docs/ beside it, so that its links
# lead somewhere where it is installed too.
file(GLOB manual_pages ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${manual_pages} DESTINATION ${doc_dir}/docs)

if(UNIX)
  # Man pages and the changelog go in compressed, as Debian wants them;
  # gzip -n stores no name or time, so the same text gives the same bytes.
  find_program(GZIP_PROGRAM gzip)
  if(NOT GZIP_PROGRAM)
    message(FATAL_ERROR "gzip is needed for the man pages")
  endif()
  set(gzip_dir ${CMAKE_BINARY_DIR}/gzipped)
  set(gzipped_files)
  function(gzip_for_install source name)
    set(out ${gzip_dir}/${name})
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}
      COMMAND ${GZIP_PROGRAM} -9nf ${out}
      DEPENDS ${source} VERBATIM)
    set(gzipped_files ${gzipped_files} ${out}.gz PARENT_SCOPE)
  endfunction()
  foreach(program ${installed_programs})
    gzip_for_install(${CMAKE_SOURCE_DIR}/docs/man/${program}.1 ${program}.1)
    install(FILES ${gzip_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  gzip_for_install(${CMAKE_SOURCE_DIR}/packaging/deb/changelog changelog)
  add_custom_target(gzipped_docs ALL DEPENDS ${gzipped_files})
  install(FILES ${gzip_dir}/changelog.gz packaging/deb/copyright DESTINATION ${doc_dir})

  # Every page renders without a warning from man (where man is installed).
  find_program(MAN_PROGRAM man)
  if(BUILD_TESTING AND MAN_PROGRAM)
    add_test(NAME docs.man_pages COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-man-pages)
    set_tests_properties(docs.man_pages PROPERTIES LABELS docs)
  endif()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(${CMAKE_CURRENT_LIST_DIR}/deb_package.cmake)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
endif()
