#!/usr/bin/env bash
# The JavaScript-literal property under node, for ROUNDS rounds of 2,000
# random texts each (plus the files of CORPUS_DIR in the first round).
#
# usage: fuzz/js_node.sh BUILD_DIR ROUNDS [CORPUS_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
rounds=$2
corpus=()
if [ $# -ge 3 ] && [ -d "$3" ]; then
  corpus=("$3"/*)
fi
for ((r = 1; r <= rounds; r++)); do
  mod=$dir/js_cases_$r.mjs
  if [ "$r" -eq 1 ]; then
    "$dir/js_node_property" "$mod" "$r" 2000 "${corpus[@]}"
  else
    "$dir/js_node_property" "$mod" "$r" 2000
  fi
  # A module that does not parse fails here too.
  node fuzz/js_node_check.mjs "$mod" >/dev/null || {
    echo "js literals: round $r failed; module kept at $mod" >&2
    exit 1
  }
  rm -f "$mod"
done
echo "js literals: $rounds rounds of 2000 texts read back exactly"
