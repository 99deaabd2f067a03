#!/usr/bin/env bash
# The differential test of one corpus (ctest, label `differential`):
#   differential.sh TOOL BUILD_DIR corpus|googleapis|protobuf-bullseye|protobuf-bookworm
# compares the built-in emitters' files with the toolchain's and fails
# unless every file tests/emit/expected-equal.txt lists is equal. protobuf's
# own test schemas (protobuf-schemas.sh) are not all accepted by protoc:
# there the tool must refuse the same ones (those refused for proto3
# `optional` it generates). Without
# the toolchain it is skipped (exit 77), unless QUAVEN_DIFFERENTIAL_REQUIRED
# is set, as in scripts/test.sh after scripts/toolchain.sh.
set -euo pipefail
tool=$1 build=$2 corpus=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ ! -x "$root/.toolchain/bin/protoc" ] || [ ! -x "$root/node_modules/.bin/protoc-gen-ts" ]; then
  echo "no toolchain: run scripts/toolchain.sh" >&2
  [ -n "${QUAVEN_DIFFERENTIAL_REQUIRED:-}" ] && exit 1
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quaven-differential-$corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
args=(--tool "$tool" --out "$work/diff" --expect "$here/expected-equal.txt" --warnings)
case $corpus in
  corpus)
    node "$here/gen-corpus.mjs" "$work/schemas"
    node "$here/diff.mjs" --root "$work/schemas" --list "$work/schemas/schemas.list" \
      --all-accepted "${args[@]}" ;;
  googleapis)
    node "$here/diff.mjs" --root "$("$here/corpus.sh" "$build")" \
      --list "$here/googleapis.list" --all-accepted "${args[@]}" ;;
  protobuf-bullseye|protobuf-bookworm)
    schemas=$("$here/protobuf-schemas.sh" "$build" "${corpus#protobuf-}")
    # Every schema but the three well-known ones to which protoc appends
    # helper functions under their import names (tests/emit/README.md).
    (cd "$schemas" && find google -name '*.proto' | LC_ALL=C sort |
       grep -vxE 'google/protobuf/(any|struct|timestamp)\.proto') >"$work/schemas.list"
    # One schema a protoc run: protoc 3.12.4 never finishes one of
    # bookworm's, which would stall a whole batch.
    node "$here/diff.mjs" --root "$schemas" --list "$work/schemas.list" --batch 1 \
      --timeout 20 --same-refused "${args[@]}" ;;
  *) echo "unknown corpus: $corpus" >&2; exit 2 ;;
esac
