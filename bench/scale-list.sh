#!/usr/bin/env bash
# Writes the scale benchmark's list of entries: every schema under google/
# of google-proto-files 6.0.1 (the well-known types aside) that declares a
# service and that protoc 3.12.4 with the real plugin compiles together
# with every file it reaches (well-known types aside, as the generator
# compiles them too), from the package root, in path order (LC_ALL=C). The
# benchmark's smaller indexes are prefixes of it. Beside each kept schema
# its dependency list goes to DEPS_DIR/<n>.d (n its line, from 1), which
# tells the entries an edit reaches.
#
# usage: bench/scale-list.sh PACKAGE_ROOT LIST DEPS_DIR [JOBS]
set -euo pipefail
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
list=$(abs "$2") deps=$(abs "$3") jobs=${4:-$(nproc)}
cd "$(dirname "$0")/.."
root=$PWD
pkg=$(cd "$1" && pwd)
protoc=$root/.toolchain/bin/protoc
plugin=$root/node_modules/.bin/protoc-gen-ts
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# check N FILE: FILE's closure compiles; its dependencies to tmp/N.d.
check() {
  local n=$1 f=$2 out=$tmp/out-$1
  mkdir -p "$out"
  "$protoc" -I=. "--dependency_out=$out/deps" "--descriptor_set_out=$out/set" \
    "$f" >/dev/null 2>&1 || { rm -rf "$out"; return 0; }
  tr ' \\' '\n\n' <"$out/deps" | grep '\.proto$' | grep -v '^google/protobuf/' |
    LC_ALL=C sort -u >"$tmp/$n.d"
  # shellcheck disable=SC2046  # the names hold no blanks
  if "$protoc" "--plugin=protoc-gen-ts=$plugin" "--ts_out=service=grpc-web:$out" \
    "--js_out=import_style=commonjs,binary:$out" -I=. $(cat "$tmp/$n.d") \
    >/dev/null 2>&1; then
    echo "$n $f" >"$tmp/$n.ok"
  fi
  rm -rf "$out"
}
export -f check
export protoc plugin tmp

cd "$pkg"
grep -rl --include='*.proto' '^service ' google | grep -v '^google/protobuf/' |
  LC_ALL=C sort | awk '{ print NR, $0 }' >"$tmp/candidates"
xargs -P "$jobs" -L 1 bash -c 'check "$@"' _ <"$tmp/candidates"
rm -rf "$deps"
mkdir -p "$deps"
: >"$list.new"
n=0
while read -r i f; do
  [ -f "$tmp/$i.ok" ] || continue
  n=$((n + 1))
  echo "$f" >>"$list.new"
  mv "$tmp/$i.d" "$deps/$n.d"
done <"$tmp/candidates"
mv "$list.new" "$list"
echo "$n of $(wc -l <"$tmp/candidates") schemas with a service in $list"
