#!/usr/bin/env bash
# Builds the libraries quavengen links (libprotobuf and libprotoc, OpenSSL's
# libcrypto, utf8proc) for wasm32-wasi into PREFIX, from this machine's
# Debian release's source packages, fetched by name with a private apt
# configuration (deb-src of the archive the machine already uses,
# signatures checked against Debian's archive keys; the system's sources
# and lists stay untouched). Debian ships none of them for wasm32. Quick
# and silent when PREFIX already holds that set.
# Usage: scripts/wasi-deps.sh PREFIX   (e.g. build-wasm/prefix)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/wasi-deps.sh PREFIX" >&2; exit 2; }
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "wasi-deps: $*" >&2; }
die() { say "$*"; exit 1; }

sources=(protobuf openssl utf8proc)
tools=(clang-14 lld-14 llvm-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
       libclang-rt-14-dev-wasm32 dpkg-dev cmake make)
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || die "no VERSION_CODENAME in /etc/os-release"
# The stamp names this script's own content too, so an edit rebuilds.
stamp="$suite ${sources[*]} $(sha256sum "$0" "$root/cmake/wasm32-wasi.cmake" | cut -c1-16 | paste -sd' ')"
[ "$(cat "$prefix/.quaven-wasi" 2>/dev/null)" = "$stamp" ] && exit 0

scripts/apt-install.sh --no-install-recommends "${tools[@]}"

start=$SECONDS
work=$prefix.work
rm -rf "$work" "$prefix.new"
mkdir -p "$work/src"
. scripts/private-apt.sh
private_apt "$suite" "$work/apt" deb-src
# Downloaded, checked against the signed Sources index, then unpacked with
# Debian's patches applied.
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "${sources[@]}" >/dev/null)
for dsc in "$work"/src/*.dsc; do
  name=$(basename "$dsc" .dsc)
  (cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" "${name%%_*}" >/dev/null)
done

# PREFIX is also the compiler's sysroot, its C library and C++ runtime
# linked in from Debian's wasm32 packages, so that no header of this
# machine's own /usr/include is ever seen.
mkdir -p "$prefix.new/include" "$prefix.new/lib"
ln -s /usr/include/wasm32-wasi "$prefix.new/include/wasm32-wasi"
ln -s /usr/lib/wasm32-wasi "$prefix.new/lib/wasm32-wasi"
jobs=${QUAVEN_JOBS:-6}
cc=(clang-14 --target=wasm32-wasi --sysroot="$prefix.new")
toolchain=$root/cmake/wasm32-wasi.cmake

log=$work/build.log
# Runs a build step in a subshell that stops at its first failing command,
# its output kept in the log and shown only when it fails.
step() {
  local what=$1 rc
  shift
  set +e
  (set -e; "$@") >>"$log" 2>&1
  rc=$?
  set -e
  [ $rc -eq 0 ] || { tail -n 40 "$log" >&2; die "building $what failed (log: $log)"; }
}

# utf8proc: one C file.
build_utf8proc() {
  cd "$work/src/utf8proc"
  "${cc[@]}" -O2 -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o
  llvm-ar-14 rcs "$prefix.new/lib/libutf8proc.a" utf8proc.o
  cp utf8proc.h "$prefix.new/include/"
}

# OpenSSL: libcrypto alone, without assembly, threads, sockets or modules.
# The user and group ids it asks for are ours (cmake/wasi/ids.c).
build_openssl() {
  cd "$work/src/openssl"
  CC="${cc[*]}" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 \
    ./Configure linux-generic32 no-asm no-threads no-shared no-dso no-sock \
      no-afalgeng no-async no-engine no-ui-console no-tests \
      no-secure-memory no-module --prefix=/ --libdir=lib \
      -D_WASI_EMULATED_SIGNAL -D_WASI_EMULATED_MMAN -D_WASI_EMULATED_GETPID \
      -D_WASI_EMULATED_PROCESS_CLOCKS -DNO_SYSLOG
  make -s -j"$jobs" build_generated
  make -s -j"$jobs" libcrypto.a
  "${cc[@]}" -O2 -c "$root/cmake/wasi/ids.c" -o wasi-ids.o
  llvm-ar-14 rs libcrypto.a wasi-ids.o
  cp libcrypto.a "$prefix.new/lib/"
  cp -r include/openssl "$prefix.new/include/"
}

# libprotobuf and libprotoc, single-threaded (the toolchain's no-op
# std::mutex) and with libprotoc's plugin runner replaced by one that says
# WASI runs none.
build_protobuf() {
  cp "$root/cmake/wasi/subprocess.cc" "$work/src/protobuf/src/google/protobuf/compiler/subprocess.cc"
  cmake -S "$work/src/protobuf" -B "$work/protobuf-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUAVEN_WASI_PREFIX="$prefix.new" -DCMAKE_BUILD_TYPE=Release \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=ON -Dprotobuf_BUILD_PROTOC_BINARIES=OFF
  cmake --build "$work/protobuf-build" -j"$jobs" --target libprotobuf libprotoc
  cp "$work"/protobuf-build/libprotobuf.a "$work"/protobuf-build/libprotoc.a "$prefix.new/lib/"
  cd "$work/src/protobuf/src"
  find google \( -name '*.h' -o -name '*.inc' -o -name '*.proto' \) \
    ! -name '*test*' ! -path '*/testing/*' -print0 |
    tar --null -T - -cf - | tar -C "$prefix.new/include" -xf -
}

step utf8proc build_utf8proc
step OpenSSL build_openssl
step protobuf build_protobuf

echo "$stamp" >"$prefix.new/.quaven-wasi"
rm -rf "$prefix" "$work"
mv "$prefix.new" "$prefix"
say "wasm32-wasi libraries of $suite in $prefix ($((SECONDS - start)) s)"
