# The browser's build (cmake/wasm32-wasi.cmake): dumputil.wasm, the same
# program as on every other host, over the page's port, console, keys and
# file; and the site, the page that runs it.

# Each module optimised for size as one whole at the link: the site stays
# within its budget (tests/web/check_site.mjs) with all three.
if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  add_compile_options(-Oz -flto)
  add_link_options(-flto -Wl,--lto-O3)
endif()
# Of ports/, the page's port as every COMn's choice alone.
add_library(dumputil_ports STATIC ${CMAKE_SOURCE_DIR}/ports/serial_ports_web.cpp)
target_include_directories(dumputil_ports PUBLIC ${CMAKE_SOURCE_DIR})
folder_library(dumputil_hostline hostline)
target_link_libraries(dumputil_hostline PUBLIC dumputil_ports)
folder_library(dumputil_pc pc)
target_link_libraries(dumputil_pc PUBLIC dumputil_hostline)
folder_library(dumputil_platform platform)
target_link_libraries(dumputil_platform PUBLIC dumputil_pc dumputil_hostline)
folder_library(dumputil_serial serial)
target_link_libraries(dumputil_serial PUBLIC dumputil_platform)
folder_library(dumputil_settings settings)
folder_library(dumputil_datafile datafile)
target_link_libraries(dumputil_datafile PUBLIC dumputil_settings dumputil_platform)
folder_library(dumputil_protocol protocol)
target_link_libraries(dumputil_protocol PUBLIC dumputil_datafile dumputil_serial)
folder_library(dumputil_program main)
target_link_libraries(dumputil_program PUBLIC dumputil_protocol)
add_executable(dumputil main/dumputil_main.cpp)
target_link_libraries(dumputil PRIVATE dumputil_program)
# The shipped module carries no names and no debugging sections.
if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" OR CMAKE_BUILD_TYPE STREQUAL "Release")
  target_link_options(dumputil PRIVATE -Wl,--strip-all)
endif()

# The site: the page's files as web/ holds them, and the module beside them.
set(site_dir ${CMAKE_BINARY_DIR}/site)
set(site_sources index.html page.css page.js command_line.js console_text.js file_report.js progress.js verdict.js worker.js wasi.js
  rehearsal.js emulated_port.js instrument_worker.js)
set(site_files ${site_dir}/dumputil.wasm)
foreach(name ${site_sources})
  add_custom_command(OUTPUT ${site_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${name} ${site_dir}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/${name} VERBATIM)
  list(APPEND site_files ${site_dir}/${name})
endforeach()
add_custom_command(OUTPUT ${site_dir}/dumputil.wasm
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dumputil> ${site_dir}/dumputil.wasm
  DEPENDS dumputil VERBATIM)
add_custom_target(site ALL DEPENDS ${site_files})

# dumputil-file's report on the file the page was given: the same code,
# run on the page when a file is picked (it waits for nothing).
folder_library(dumputil_fileinfo fileinfo)
target_link_libraries(dumputil_fileinfo PUBLIC dumputil_datafile)
add_executable(dumputil-file fileinfo/file_main.cpp)
target_link_libraries(dumputil-file PRIVATE dumputil_fileinfo)
if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" OR CMAKE_BUILD_TYPE STREQUAL "Release")
  target_link_options(dumputil-file PRIVATE -Wl,--strip-all)
endif()
add_custom_command(OUTPUT ${site_dir}/dumputil-file.wasm
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dumputil-file> ${site_dir}/dumputil-file.wasm
  DEPENDS dumputil-file VERBATIM)
add_custom_target(site_file_report ALL DEPENDS ${site_dir}/dumputil-file.wasm)
add_dependencies(site site_file_report)

# q7sim behind the page's rehearsal port: sim/'s instrument as on every
# host, its session on the socket line's frames, which the emulated port
# sends through the instrument's worker (sim/link_web.cpp).
set(q7sim_web_sources instrument.cpp packet_decoder.cpp report.cpp sim_options.cpp socket_frames.cpp socket_line.cpp
  link_socket_events.cpp session.cpp link_web.cpp q7sim_main_web.cpp)
list(TRANSFORM q7sim_web_sources PREPEND ${CMAKE_SOURCE_DIR}/sim/)
add_executable(q7sim ${q7sim_web_sources})
target_include_directories(q7sim PRIVATE ${CMAKE_SOURCE_DIR})
# The session's stop flag is a sig_atomic_t, which WASI's libc declares
# only for its emulated signals; no signal is caught in the browser.
target_compile_definitions(q7sim PRIVATE _WASI_EMULATED_SIGNAL)
if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" OR CMAKE_BUILD_TYPE STREQUAL "Release")
  target_link_options(q7sim PRIVATE -Wl,--strip-all)
endif()
add_custom_command(OUTPUT ${site_dir}/q7sim.wasm
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:q7sim> ${site_dir}/q7sim.wasm
  DEPENDS q7sim VERBATIM)
add_custom_target(site_rehearsal ALL DEPENDS ${site_dir}/q7sim.wasm)
add_dependencies(site site_rehearsal)
