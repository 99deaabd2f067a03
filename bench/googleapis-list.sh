#!/usr/bin/env bash
# Writes bench/googleapis.list: the 26 service schemas of the googleapis
# benchmark, chosen by a rule rather than by hand so that the list can be
# checked and made again:
#   - the schemas at google/cloud/<api>/v1/ (one API directory level) whose
#     file name ends in "service.proto" and which declare a service;
#   - in path order, the first such schema of each API directory;
#   - kept only if protoc 3.12.4 with the real plugin compiles it and every
#     file it imports, directly or not (the well-known types aside, as the
#     generator compiles them too), from the package root; the first 26 kept
#     are the list.
#
# usage: bench/googleapis-list.sh PACKAGE_ROOT  (google-proto-files 6.0.1,
#        unpacked; bench/run.sh googleapis fetches it into BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pkg=$(cd "$1" && pwd)
protoc=$root/.toolchain/bin/protoc
plugin=$root/node_modules/.bin/protoc-gen-ts
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
list=$root/bench/googleapis.list
{
  echo "# The googleapis benchmark's entries (google-proto-files 6.0.1), made"
  echo "# by bench/googleapis-list.sh: per API directory google/cloud/<api>/v1/"
  echo "# the first schema (path order) named *service.proto that declares a"
  echo "# service and that protoc 3.12.4 with the plugin compiles together with"
  echo "# every file it reaches (well-known types aside); the first 26."
} >"$list"
cd "$pkg"
kept=0
seen=
for f in $(find google/cloud -mindepth 3 -maxdepth 3 -path 'google/cloud/*/v1/*service.proto' | LC_ALL=C sort); do
  api=${f#google/cloud/}
  api=${api%%/*}
  [ "$api" = "$seen" ] && continue
  grep -q '^service ' "$f" || continue
  rm -rf "${out:?}"/*
  # Every file it reaches, as the generator compiles them: all but the
  # well-known types, which come with the runtime.
  "$protoc" -I=. "--dependency_out=$out/deps" "--descriptor_set_out=$out/set" \
    "$f" >/dev/null 2>&1 || continue
  files=$(tr ' \\' '\n\n' <"$out/deps" | grep '\.proto$' | grep -v '^google/protobuf/' |
    LC_ALL=C sort -u)
  # shellcheck disable=SC2086  # the names hold no blanks
  if "$protoc" "--plugin=protoc-gen-ts=$plugin" "--ts_out=service=grpc-web:$out" \
    "--js_out=import_style=commonjs,binary:$out" -I=. $files >/dev/null 2>&1; then
    echo "$f" >>"$list"
    seen=$api
    kept=$((kept + 1))
    [ "$kept" -lt 26 ] || break
  fi
done
echo "$kept schemas in $list"
