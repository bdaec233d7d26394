# CMake's own knowledge of WASI (cmake/wasm32-wasi.cmake): a program is one
# WebAssembly module.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
