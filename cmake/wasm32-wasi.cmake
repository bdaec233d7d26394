# Building the core for the browser: WebAssembly with WASI's libc and LLVM's
# libc++, compiled by Debian's clang-14 and linked by lld-14. The sysroot is
# a folder of the build's own that holds the wasm32 headers and libraries
# alone: Debian's --sysroot=/usr would let the host's headers in
# /usr/include be found before libc's wasm32 ones.
set(CMAKE_SYSTEM_NAME WASI)
# CMake has no file of its own for WASI: Platform/WASI.cmake is beside this one.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_PROCESSOR wasm32)
if(NOT DUMPUTIL_WASM_SYSROOT)
  set(DUMPUTIL_WASM_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
# try_compile's own projects read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUMPUTIL_WASM_SYSROOT)
foreach(part include lib)
  set(link ${DUMPUTIL_WASM_SYSROOT}/${part}/wasm32-wasi)
  if(NOT EXISTS ${link})
    if(NOT EXISTS /usr/${part}/wasm32-wasi)
      message(FATAL_ERROR "/usr/${part}/wasm32-wasi is missing: run scripts/ensure-tools web")
    endif()
    file(MAKE_DIRECTORY ${DUMPUTIL_WASM_SYSROOT}/${part})
    file(CREATE_LINK /usr/${part}/wasm32-wasi ${link} SYMBOLIC)
  endif()
endforeach()
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT ${DUMPUTIL_WASM_SYSROOT})
# No exceptions in the browser's core: WASI's libc++ is built without them.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
