# The Windows program for users (make windows): dumputil-windows.zip holds a
# folder dumputil-<version> with the programs, without their debug
# information, the README and the licence. cmake writes the zip itself, so
# that no zip program is needed.
set(zip_folder dumputil-${DUMPUTIL_VERSION})
set(zip_stage ${CMAKE_BINARY_DIR}/zip)
set(zip_file ${CMAKE_BINARY_DIR}/dumputil-windows.zip)
add_custom_command(OUTPUT ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/${zip_folder}
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil.exe $<TARGET_FILE:dumputil>
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil-file.exe $<TARGET_FILE:dumputil-file>
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/${zip_folder}/dumputil-ports.exe $<TARGET_FILE:dumputil-ports>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          ${zip_stage}/${zip_folder}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage} ${CMAKE_COMMAND} -E tar cf ${zip_file} --format=zip ${zip_folder}
  DEPENDS dumputil dumputil-ports dumputil-file ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(dumputil_zip ALL DEPENDS ${zip_file})
