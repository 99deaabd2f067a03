#!/usr/bin/env bash
# The wasm32-wasi libraries (scripts/wasi-deps.sh) against this machine's:
# tests/wasm/probe.cc built natively and for WASI, the module run under
# node's WASI (scripts/wasi-run.mjs), host paths as they are. Both must
# print the same bytes to stdout and stderr and end with the same status:
# the example's schemas, a schema with errors, a missing one. The module
# must be a WASI command: `_start` and `memory` exported, every import from
# wasi_snapshot_preview1.
# Usage: tests/wasm/run.sh [BUILDDIR]   (default build-wasm)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

say() { echo "wasm: $*" >&2; }
die() { say "FAIL: $*"; exit 1; }

mkdir -p "${1:-build-wasm}"
build=$(cd "${1:-build-wasm}" && pwd)
start=$SECONDS
scripts/wasi-deps.sh "$build/prefix"
deps=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in native wasm; do
  args=()
  [ $t = native ] ||
    args=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/wasm32-wasi.cmake" -DQUAVEN_WASI_PREFIX="$build/prefix")
  { cmake -S tests/wasm -B "$build/probe-$t" -DCMAKE_BUILD_TYPE=Release "${args[@]}" &&
      cmake --build "$build/probe-$t" -j"${QUAVEN_JOBS:-6}"; } >"$work/build-$t.log" 2>&1 ||
    { tail -n 40 "$work/build-$t.log" >&2; die "the $t probe does not build"; }
done
built=$SECONDS

node - "$build/probe-wasm/probe.wasm" <<'JS' || die "the probe is not a WASI command module"
const m = new WebAssembly.Module(require('node:fs').readFileSync(process.argv[2]));
const exports = WebAssembly.Module.exports(m).map((e) => e.name);
for (const want of ['_start', 'memory']) {
  if (!exports.includes(want)) throw new Error(`no export ${want}`);
}
const foreign = WebAssembly.Module.imports(m).filter((i) => i.module !== 'wasi_snapshot_preview1');
if (foreign.length) throw new Error(`imports from ${[...new Set(foreign.map((i) => i.module))]}`);
JS

# An import root holding the example's schemas, the well-known ones and a
# broken one.
root=$work/root
mkdir -p "$root"
cp -r examples/chat/proto/. "$root/"
cp -r "$build/prefix/include/google" "$root/"
printf 'syntax = "proto3";\nmessage A { Missing b = 1; int32 a = 1; }\n' >"$root/bad.proto"

cases=(
  "Chat.proto|plain ascii"
  "common/user.proto|aÄ€😀 Ǆ"
  "google/protobuf/descriptor.proto|ß"
  "bad.proto|x"
  "none.proto|x"
)
n=0
for c in "${cases[@]}"; do
  file=${c%%|*} text=${c#*|}
  set +e
  "$build/probe-native/probe" "$root" "$file" "$text" >"$work/n.out" 2>"$work/n.err"
  echo $? >"$work/n.rc"
  node scripts/wasi-run.mjs "$build/probe-wasm/probe.wasm" "$root" "$file" "$text" >"$work/w.out" 2>"$work/w.err"
  echo $? >"$work/w.rc"
  set -e
  for f in out err rc; do
    cmp -s "$work/n.$f" "$work/w.$f" ||
      { diff "$work/n.$f" "$work/w.$f" | head -n 20 >&2; die "$file: the module's $f differs from the native probe's"; }
  done
  [ -s "$work/n.out" ] || die "$file: the probe printed nothing"
  n=$((n + 1))
done
say "$n cases byte-identical under node's WASI (libraries $((deps - start)) s, probes $((built - deps)) s, runs $((SECONDS - built)) s)"
