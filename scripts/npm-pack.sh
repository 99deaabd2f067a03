#!/usr/bin/env bash
# Builds the Release binaries (statically linked, stripped) for Linux on
# x86-64 and, cross-compiled, on aarch64, and the WebAssembly module for
# every other platform, and packs every npm package of the repository into
# OUTDIR as .tgz files, all stamped with the one version of CMakeLists.txt's
# project(). The checkout is left as it was: the packages are stamped in a
# staging copy.
# Usage: scripts/npm-pack.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/npm-pack.sh OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "npm-pack: $*" >&2; }
die() { say "$*"; exit 1; }

version=$(sed -n 's/^project(quavengen VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project(quavengen VERSION x.y.z) in CMakeLists.txt"

scripts/setup.sh
# The cross compiler for the arm64 binary, and qemu to ask that binary its
# version.
scripts/apt-install.sh g++-aarch64-linux-gnu qemu-user-static
build=${QUAVEN_NPM_BUILD_DIR:-build-npm}
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUAVEN_TESTS=OFF \
  -DQUAVEN_FULLY_STATIC=ON >/dev/null

# The same program for Linux on aarch64, cross-built against Debian's arm64
# libraries.
build_arm64=$build-arm64
mkdir -p "$build_arm64"
sysroot=$(cd "$build_arm64" && pwd)/sysroot
scripts/cross-sysroot.sh arm64 "$sysroot"
scripts/build.sh "$build_arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DQUAVEN_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DQUAVEN_TESTS=OFF \
  -DQUAVEN_FULLY_STATIC=ON >/dev/null

# The WASI command module, for the platforms with no native package. Its
# libraries take long to build from source: the tree is the one that
# tests/wasm/run.sh builds and compares too (Release either way).
build_wasm=build-wasm
scripts/wasi-build.sh "$build_wasm"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Installs the binary of build dir $1 (stripped) as the bin/quavengen of
# staged package $2 once it runs (through the rest of the arguments, an
# emulator), says its version, is for machine $3 and is statically linked.
stage_binary() {
  local dir=$1 pkg=$2 machine=$3 have
  shift 3
  cmake --install "$dir" --prefix "$stage/install-$pkg" >/dev/null
  local bin=$stage/install-$pkg/bin/quavengen
  have=$("$@" "$bin" -version)
  [ "$have" = "quavengen $version" ] || die "the $pkg binary says \"$have\", not \"quavengen $version\""
  readelf -h "$bin" | grep -q "Machine:[[:space:]]*$machine\$" || die "the $pkg binary is not for $machine"
  # A dynamic loader named in the binary would tie it to this machine's glibc.
  if readelf -l "$bin" | grep -q 'Requesting program interpreter'; then
    die "the $pkg binary is not statically linked"
  fi
  mkdir -p "$stage/pkg/$pkg/bin"
  install -m 755 "$bin" "$stage/pkg/$pkg/bin/quavengen"
}

# The module as the wasm32-wasi package's quavengen.wasm once it runs under
# node's WASI (the launcher's own runner) and says its version.
stage_wasm() {
  local have
  # The runner takes plugin-core's path mapping from the checkout's
  # node_modules.
  [ -e node_modules/@quavengen/plugin-core/wasi-paths.js ] ||
    die "node_modules has no @quavengen/plugin-core: run scripts/toolchain.sh (npm ci) first"
  have=$(node scripts/wasi-run.mjs "$build_wasm/quavengen.wasm" -version)
  [ "$have" = "quavengen $version" ] || die "the wasm32-wasi module says \"$have\", not \"quavengen $version\""
  install -m 644 "$build_wasm/quavengen.wasm" "$stage/pkg/wasm32-wasi/quavengen.wasm"
}

# The package folders, in the order they are packed.
dirs=(npm/linux-x64 npm/linux-arm64 npm/wasm32-wasi npm/quavengen plugin-core webpack-plugin)
[ -d vite-plugin ] && dirs+=(vite-plugin)
dirs+=(dev-proxy)
staged=()
for d in "${dirs[@]}"; do
  [ -f "$d/package.json" ] || die "$d/package.json is missing"
  s=$stage/pkg/$(basename "$d")
  mkdir -p "$s"
  tar -C "$d" --exclude=node_modules --exclude=./bin/quavengen --exclude=./quavengen.wasm -cf - . | tar -C "$s" -xf -
  staged+=("$s")
done
stage_binary "$build" linux-x64 'Advanced Micro Devices X86-64'
stage_binary "$build_arm64" linux-arm64 AArch64 qemu-aarch64-static
stage_wasm

# Every package gets the version, and every dependency of one of ours on
# another of ours names exactly that version. The proxy stand-in is a
# workspace under the name the generated tree imports, private so that the
# platform's name is never published from here; it goes out under our own
# name, and apps install it by alias (@quaven/proxy@npm:@quavengen/dev-proxy).
node - "$version" "${staged[@]}" <<'JS'
const fs = require('node:fs');
const [version, ...dirs] = process.argv.slice(2);
const files = dirs.map((d) => `${d}/package.json`);
const pkgs = files.map((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
for (const p of pkgs) {
  if (p.name === '@quaven/proxy') {
    p.name = '@quavengen/dev-proxy';
    delete p.private;
  }
}
// quavengen depends on every platform package (those with an os field)
// and on the WebAssembly one, optionally: npm installs the native one that
// fits, and the module everywhere. The checkout's package.json can name
// only this machine's, as npm refuses a workspace for another CPU.
const platforms = pkgs.filter((p) => p.os || p.name === '@quavengen/wasm32-wasi');
for (const p of platforms) {
  if (p.preferUnplugged !== true) throw new Error(`${p.name} lacks "preferUnplugged": true`);
}
const launcher = pkgs.find((p) => p.name === 'quavengen');
launcher.optionalDependencies = Object.fromEntries(platforms.map((p) => [p.name, version]));
const ours = new Set(pkgs.map((p) => p.name));
pkgs.forEach((p, i) => {
  p.version = version;
  for (const field of ['dependencies', 'optionalDependencies', 'peerDependencies']) {
    for (const name of Object.keys(p[field] ?? {})) {
      if (ours.has(name)) p[field][name] = version;
    }
  }
  fs.writeFileSync(files[i], `${JSON.stringify(p, null, 2)}\n`);
});
JS

for s in "${staged[@]}"; do
  (cd "$s" && npm pack --silent --pack-destination "$out" >/dev/null)
done
say "packed $version into $out:"
(cd "$out" && ls -1 *-"$version".tgz) >&2
