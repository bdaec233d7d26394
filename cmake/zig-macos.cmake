# Cross-building the macOS programs on Linux with zig's clang (see zig-c++).
# DUMPUTIL_MACOS_ARCH is x86_64 or arm64, one build each; `make macos` joins
# them into universal programs. macOS 11 is the lowest target zig accepts.
# IOKit and CoreFoundation are linked through the text stubs beside this
# file, which name the frameworks' real paths; on a Mac the SDK's own
# frameworks are used instead (no toolchain file there).
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT DUMPUTIL_MACOS_ARCH)
  set(DUMPUTIL_MACOS_ARCH arm64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${DUMPUTIL_MACOS_ARCH})
# try_compile's own projects read this file again and need the choice too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DUMPUTIL_MACOS_ARCH)
if(DUMPUTIL_MACOS_ARCH STREQUAL "arm64")
  set(zig_target aarch64-macos.11.0)
else()
  set(zig_target x86_64-macos.11.0)
endif()
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_CXX_FLAGS_INIT "-target ${zig_target}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-F${CMAKE_CURRENT_LIST_DIR}/macos-frameworks")
# The shipped programs are stripped by the linker, before it signs them: a
# strip afterwards would break the arm64 slice's signature.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# The SDK's way to pick a target; zig's -target does it here.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool REQUIRED)
