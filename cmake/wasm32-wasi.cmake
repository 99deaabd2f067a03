# Builds for WebAssembly (wasm32-wasi) with Debian's clang 14, wasi-libc
# and libc++ for wasm32. The libraries quavengen links come from
# QUAVEN_WASI_PREFIX, built from Debian's source packages by
# scripts/wasi-deps.sh; scripts/wasi-build.sh builds the generator with
# both.
# Programs run under node's WASI (scripts/wasi-run.mjs) when the build
# needs to run them.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
# CMake ships no description of WASI: ours is in wasi/Platform.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/wasi)
# One thread, and no library for it: the no-op std::mutex of wasi/mutex.h
# stands in, so whatever asks for threads needs nothing linked.
set(CMAKE_THREAD_LIBS_INIT "")
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "")
set(Threads_FOUND TRUE)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUAVEN_WASI_PREFIX)
if(NOT QUAVEN_WASI_PREFIX)
  message(FATAL_ERROR "set QUAVEN_WASI_PREFIX to the wasm32 library tree (scripts/wasi-deps.sh DIR)")
endif()
# The tree is also the sysroot (its C library and C++ runtime are links to
# Debian's wasm32 packages), so no header of the build machine is seen.
set(CMAKE_SYSROOT ${QUAVEN_WASI_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wasi-libc's emulations of what WASI lacks (signal(), mmap on memory,
# getpid, process clocks), which the libraries' sources call. clang 14 has
# no WebAssembly exceptions: C++ is built without them (a throw aborts).
set(quaven_wasi_emulated
    "-D_WASI_EMULATED_SIGNAL -D_WASI_EMULATED_MMAN -D_WASI_EMULATED_GETPID -D_WASI_EMULATED_PROCESS_CLOCKS")
set(CMAKE_C_FLAGS_INIT "${quaven_wasi_emulated}")
set(CMAKE_CXX_FLAGS_INIT
    "${quaven_wasi_emulated} -fno-exceptions -include ${CMAKE_CURRENT_LIST_DIR}/wasi/mutex.h")
# wasm-ld's default stack is 64 KiB, below which the data lie unguarded:
# a deeper call chain overwrites them. 8 MiB, as a Linux thread has.
# The memory starts at 1 GiB (address space; untouched pages cost nothing)
# so that a run seldom grows it: node 20's V8 can die in the full
# collection a growth starts (a fault in its marking), most often on a
# busy machine over a few hundred schemas.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-z,stack-size=8388608 -Wl,--initial-memory=1073741824 -lwasi-emulated-signal -lwasi-emulated-mman -lwasi-emulated-getpid -lwasi-emulated-process-clocks")

set(CMAKE_CROSSCOMPILING_EMULATOR node ${CMAKE_CURRENT_LIST_DIR}/../scripts/wasi-run.mjs)
