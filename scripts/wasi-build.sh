#!/usr/bin/env bash
# Builds the generator as a WASI command module, BUILDDIR/quavengen.wasm
# (Release, stripped), against the wasm32-wasi libraries that
# scripts/wasi-deps.sh builds into BUILDDIR/prefix. The module has only the
# built-in compiler: it starts no programs and runs on one thread. Run it
# with node scripts/wasi-run.mjs BUILDDIR/quavengen.wasm ARGS...
# Usage: scripts/wasi-build.sh BUILDDIR   (e.g. build-wasm)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/wasi-build.sh BUILDDIR" >&2; exit 2; }
mkdir -p "$1"
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "wasi-build: $*" >&2; }
die() { say "$*"; exit 1; }

scripts/wasi-deps.sh "$build/prefix"
start=$SECONDS
log=$build/gen.log
# CMake reads a toolchain file's flags only when it first configures: an
# edit of the file starts the build directory afresh.
toolchain=$(sha256sum cmake/wasm32-wasi.cmake | cut -c1-16)
[ "$(cat "$build/gen/.quaven-toolchain" 2>/dev/null)" = "$toolchain" ] || rm -rf "$build/gen"
mkdir -p "$build/gen"
echo "$toolchain" >"$build/gen/.quaven-toolchain"
# The WASI libraries are static archives already; QUAVEN_STATIC's flags are
# the native linker's.
{ cmake -S . -B "$build/gen" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" \
    -DQUAVEN_WASI_PREFIX="$build/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQUAVEN_TESTS=OFF -DQUAVEN_STATIC=OFF &&
    cmake --build "$build/gen" -j"${QUAVEN_JOBS:-6}" --target quavengen; } >"$log" 2>&1 ||
  { tail -n 40 "$log" >&2; die "the module does not build (log: $log)"; }
if grep -E 'warning:' "$log" >&2; then die "the build warns (log: $log)"; fi
llvm-strip-14 -o "$build/quavengen.wasm.new" "$build/gen/quavengen.wasm"

node - "$build/quavengen.wasm.new" <<'JS' || die "the module is not a WASI command"
const m = new WebAssembly.Module(require('node:fs').readFileSync(process.argv[2]));
const exports = WebAssembly.Module.exports(m).map((e) => e.name);
for (const want of ['_start', 'memory']) {
  if (!exports.includes(want)) throw new Error(`no export ${want}`);
}
const foreign = WebAssembly.Module.imports(m).filter((i) => i.module !== 'wasi_snapshot_preview1');
if (foreign.length) throw new Error(`imports from ${[...new Set(foreign.map((i) => i.module))]}`);
JS
mv "$build/quavengen.wasm.new" "$build/quavengen.wasm"
say "$build/quavengen.wasm ($(stat -c %s "$build/quavengen.wasm") bytes, $((SECONDS - start)) s)"
