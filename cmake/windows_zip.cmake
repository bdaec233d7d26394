# The Windows program for users (make windows): dumputil-windows.zip holds a
# folder dumputil-<version> with the programs, without their debug
# information, README-WINDOWS.txt and the licence. The developers' README
# stays out: a Windows user needs what a Windows user does, in a text that
# Notepad shows, and nothing that points at files the zip does not hold.
# cmake writes the zip itself, so that no zip program is needed.
set(zip_folder dumputil-${DUMPUTIL_VERSION})
set(zip_stage ${CMAKE_BINARY_DIR}/zip)
set(zip_file ${CMAKE_BINARY_DIR}/dumputil-windows.zip)
# With CR LF line ends: Notepad before Windows 10 version 1809, and other
# Windows tools still, show a text with LF alone as one long line.
set(zip_readme ${CMAKE_BINARY_DIR}/README-WINDOWS.txt)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README-WINDOWS.txt ${zip_readme} @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/${zip_folder}
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil.exe $<TARGET_FILE:dumputil>
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil-file.exe $<TARGET_FILE:dumputil-file>
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil-ports.exe $<TARGET_FILE:dumputil-ports>
  COMMAND ${CMAKE_COMMAND} -E copy ${zip_readme} ${CMAKE_SOURCE_DIR}/LICENSE ${zip_stage}/${zip_folder}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage} ${CMAKE_COMMAND} -E tar cf ${zip_file} --format=zip ${zip_folder}
  DEPENDS dumputil dumputil-ports dumputil-file ${zip_readme} ${CMAKE_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(dumputil_zip ALL DEPENDS ${zip_file})

# What the zip holds, and its README's form (make test-windows).
if(BUILD_TESTING)
  add_test(NAME programs.windows_zip
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-zip ${zip_file} ${zip_folder} ${CMAKE_COMMAND})
  set_tests_properties(programs.windows_zip PROPERTIES LABELS unit)
endif()
