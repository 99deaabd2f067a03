# CMake's platform description of WASI, which it does not ship: programs
# are .wasm modules, and there are no shared libraries.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
# Headers and libraries sit at include/ and lib/ of the sysroot.
list(APPEND CMAKE_SYSTEM_PREFIX_PATH /)
