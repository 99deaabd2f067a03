#!/usr/bin/env bash
# Builds the Release binary (statically linked, stripped) and packs every
# npm package of the repository into OUTDIR as .tgz files, all stamped with
# the one version of CMakeLists.txt's project(). The checkout is left as it
# was: the packages are stamped in a staging copy.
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
build=${QUAVEN_NPM_BUILD_DIR:-build-npm}
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUAVEN_TESTS=OFF \
  -DQUAVEN_FULLY_STATIC=ON >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/install" >/dev/null
bin=$stage/install/bin/quavengen
have=$("$bin" -version)
[ "$have" = "quavengen $version" ] || die "the binary says \"$have\", not \"quavengen $version\""
# A dynamic loader named in the binary would tie it to this machine's glibc.
if readelf -l "$bin" | grep -q 'Requesting program interpreter'; then
  die "$bin is not statically linked"
fi

# The package folders, in the order they are packed.
dirs=(npm/linux-x64 npm/quavengen plugin-core webpack-plugin)
[ -d vite-plugin ] && dirs+=(vite-plugin)
dirs+=(dev-proxy)
staged=()
for d in "${dirs[@]}"; do
  [ -f "$d/package.json" ] || die "$d/package.json is missing"
  s=$stage/pkg/$(basename "$d")
  mkdir -p "$s"
  tar -C "$d" --exclude=node_modules --exclude=./bin/quavengen -cf - . | tar -C "$s" -xf -
  staged+=("$s")
done
mkdir -p "$stage/pkg/linux-x64/bin"
install -m 755 "$bin" "$stage/pkg/linux-x64/bin/quavengen"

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
