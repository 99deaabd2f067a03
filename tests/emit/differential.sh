#!/usr/bin/env bash
# The differential test of one corpus (ctest, label `differential`):
#   differential.sh TOOL BUILD_DIR corpus|googleapis
# compares the built-in emitters' files with the toolchain's and fails
# unless every file tests/emit/expected-equal.txt lists is equal. Without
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
args=(--tool "$tool" --out "$work/diff" --expect "$here/expected-equal.txt" --all-accepted --warnings)
case $corpus in
  corpus)
    node "$here/gen-corpus.mjs" "$work/schemas"
    node "$here/diff.mjs" --root "$work/schemas" --list "$work/schemas/schemas.list" "${args[@]}" ;;
  googleapis)
    node "$here/diff.mjs" --root "$("$here/corpus.sh" "$build")" \
      --list "$here/googleapis.list" "${args[@]}" ;;
  *) echo "unknown corpus: $corpus" >&2; exit 2 ;;
esac
