#!/usr/bin/env bash
# Runs every fuzz target for a short time (FUZZ_SECONDS, default 30) from
# the seed corpora, then the JavaScript-literal property test under node.
# Installs what it misses (clang and the build dependencies) and builds the
# targets into build-fuzz/ with CMake (-DQUAVEN_FUZZ=ON).
# Exits non-zero on the first finding; the reproducer is left in
# build-fuzz/findings/.
#
# usage: fuzz/smoke.sh [TARGET...]   (targets: index flags deps_json quote
#                                    path js_text schema_parser; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
secs=${FUZZ_SECONDS:-30}
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(index flags deps_json quote path js_text schema_parser)
# libFuzzer's runtime is in libclang-rt-14-dev, which clang only recommends.
scripts/setup.sh
scripts/apt-install.sh clang libclang-rt-14-dev
scripts/build.sh "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DQUAVEN_FUZZ=ON -DQUAVEN_TESTS=OFF
mkdir -p "$out/findings"
for t in "${targets[@]}"; do
  # Work on a copy: the seeds in the repository stay small.
  rm -rf "$out/corpus/$t"
  mkdir -p "$out/corpus/$t"
  cp fuzz/corpus/"$t"/* "$out/corpus/$t"/
  echo "== $t: ${secs}s"
  log=$out/findings/$t.log
  if ! "$out/${t}_fuzzer" -max_total_time="$secs" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz: $t found a fault; reproducer in $out/findings/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" || true
done
if command -v node >/dev/null; then
  echo "== js literals under node"
  fuzz/js_node.sh "$out" 20 "$out/corpus/js_text"
else
  echo "== js literals under node: skipped (node not installed)"
fi
