# Cross-builds for Linux on aarch64 with Debian's g++-aarch64-linux-gnu,
# which brings its own C library. The other libraries come from
# QUAVEN_SYSROOT, Debian's arm64 packages unpacked by
# scripts/cross-sysroot.sh:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DQUAVEN_SYSROOT=$PWD/build-arm64/sysroot -DQUAVEN_FULLY_STATIC=ON
# Programs and tests run under qemu-aarch64-static when the build or CTest
# needs to run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The try_compile projects of the compiler checks read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUAVEN_SYSROOT)
if(NOT QUAVEN_SYSROOT)
  message(FATAL_ERROR "set QUAVEN_SYSROOT to the arm64 library tree (scripts/cross-sysroot.sh arm64 DIR)")
endif()

# Libraries, headers and package files only from the library tree; the
# build's own tools are this machine's.
set(CMAKE_FIND_ROOT_PATH ${QUAVEN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# OpenSSL keeps its configuration header under the multiarch directory.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${QUAVEN_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
