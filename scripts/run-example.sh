#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds quavengen,
# installs the real toolchain, then generates the example chat app
# (examples/chat) with the real protoc and protoc-gen-ts and shows what was
# written. The output goes to examples/chat/gen/, which git ignores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=${QUAVEN_BUILD_DIR:-build}
quavengen=$root/$build_dir/quavengen

scripts/setup.sh
scripts/build.sh "$build_dir"
scripts/toolchain.sh

example=$root/examples/chat
out=$example/gen
# Start clean so that the run below is a cold one (a second run would
# compile nothing) and the listing shows its output alone.
rm -rf "$out"

echo "== quavengen -index quaven.index -out gen   (in examples/chat)"
start=$SECONDS
(cd "$example" && PATH="$root/.toolchain/bin:$PATH" "$quavengen" -index quaven.index -out gen)
echo "== done in $((SECONDS - start)) s"

echo
echo "== written under examples/chat/gen/"
(cd "$out" && find . -type f -printf '%P  (%s bytes)\n' | sort)

show() {
  echo
  echo "== examples/chat/gen/$1 (first $2 lines)"
  head -n "$2" "$out/$1"
}
show lib/zdialapp.js 7
show lib/chat/index.js 24
show lib/chat/common/index.js 2

echo
echo "== input files (quavengen -dep)"
(cd "$example" && "$quavengen" -dep)
