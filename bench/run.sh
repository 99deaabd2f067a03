#!/usr/bin/env bash
# Benchmarks of quavengen against the limits it is held to. Each one runs the
# competitor and ours alternately for several rounds and prints medians and
# the ratio against the target. Figures, not pass/fail: see bench/README.md.
#
# usage: bench/run.sh [overhead] [hash] [memory] [deps] [startup] [parse]
#                     [compile] [linking]
#   (no argument: all but `linking`, which also builds a dynamically linked
#   quavengen and compares both against `protoc --version`)
# env:   BENCH_DIR  scratch directory (default /dev/shm/quaven-bench, else
#                   /tmp/quaven-bench; large files are created there and
#                   deleted after each benchmark)
#        ROUNDS     rounds per comparison (default 10; start-up uses 10x)
#        TREE_SCHEMAS, JOBS, COMPILE_ROUNDS   the compile benchmark's tree
#                   size (120), -j (the CPUs) and rounds (3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(overhead hash memory deps startup parse compile)
rounds=${ROUNDS:-10}
# Memory-backed by default: the disk of a shared machine stalls on other
# users' writeback, which would time the disk instead of the generator.
default_work=/tmp/quaven-bench
[ -d /dev/shm ] && [ -w /dev/shm ] && default_work=/dev/shm/quaven-bench
work=${BENCH_DIR:-$default_work}
build=$root/build-bench
tools=$build/bench-tools

# --- set-up ---------------------------------------------------------------
scripts/setup.sh
# protoc (Debian's) is the yardstick of the start-up benchmark.
scripts/apt-install.sh jq openssl protobuf-compiler

# build LOG DIR CMAKE_ARGS...: quiet unless the build fails.
build() {
  local log=$1
  shift
  scripts/build.sh "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}
mkdir -p "$work"
echo "== building (Release, $build)"
build "$work/build.log" "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQUAVEN_TESTS=OFF -DQUAVEN_BENCH=ON

qg=$build/quavengen
run=$tools/runner
fix=$tools/fixtures
tsv=$work/figures.tsv
: >"$tsv"

# median_of LABEL: the median seconds that the runner recorded for LABEL.
median_of() { awk -F'\t' -v l="$1" '$1 == l { v = $2 } END { print v }' "$tsv"; }
rss_of() { awk -F'\t' -v l="$1" '$1 == l { v = $3 } END { print v }' "$tsv"; }
verdict() {  # verdict VALUE OP LIMIT
  awk -v v="$1" -v lim="$3" -v op="$2" 'BEGIN {
    ok = (op == "<=") ? v <= lim : v >= lim
    printf "  => %.3f %s %.3f: %s\n", v, op, lim, ok ? "met" : "MISSED" }'
}

echo "== machine: $(nproc) cores, $(uname -r), $(date -u +%FT%TZ)"

bench_overhead() {
  echo "== 1. own overhead: 500 schema entries, stub npx/protoc"
  local d=$work/overhead
  rm -rf "$d"
  "$fix" schemas "$d" 500
  # Imports name shared files relative to the schema directory, which is
  # where the generator runs.
  (
    cd "$d/protos"
    export PATH=$tools/stubs:$PATH
    "$run" -r "$rounds" -t "$tsv" \
      baseline "$tools/spawn_baseline" 500 :: \
      quavengen "$qg" -index ../quaven.index -out "$d/out" -force -j 1
    "$tools/entry_bench" ../quaven.index "$d/out-inproc" 5
  )
  verdict "$(awk -v a="$(median_of quavengen)" -v b="$(median_of baseline)" \
    'BEGIN { print a / b }')" "<=" 1.15
  rm -rf "$d"
}

bench_hash() {
  echo "== 2. hashing: MD5File vs openssl dgst -md5, 1 GiB, warm page cache"
  local f=$work/hash-1g.bin
  local s=$work/hash-256m.bin
  "$fix" data "$s" 256
  cat "$s" >/dev/null
  echo "  block-size sweep (MD5File in process, 256 MiB):"
  "$tools/md5_bench" -sweep "$s"
  rm -f "$s"
  "$fix" data "$f" 1024
  cat "$f" >/dev/null
  local a b
  a=$("$tools/md5_bench" "$f" | cut -d' ' -f1)
  b=$(openssl dgst -md5 -r "$f" | cut -d' ' -f1)
  [ "$a" = "$b" ] || { echo "digest mismatch: $a vs $b" >&2; exit 1; }
  "$run" -r "$rounds" -t "$tsv" \
    openssl openssl dgst -md5 "$f" :: MD5File "$tools/md5_bench" "$f"
  # Throughput ratio ours/openssl is the inverse of the time ratio.
  verdict "$(awk -v a="$(median_of MD5File)" -v b="$(median_of openssl)" \
    'BEGIN { print b / a }')" ">=" 0.95
  rm -f "$f"
}

bench_memory() {
  echo "== 3. constant memory: registry run over a 64 MiB and a 2 GiB program"
  local d=$work/memory
  rm -rf "$d"
  "$fix" registry "$d/small" 64
  "$fix" registry "$d/large" 2048
  cat "$d/small/prog.bin" "$d/large/prog.bin" >/dev/null
  "$run" -r 3 -t "$tsv" \
    "64 MiB" "$qg" -index "$d/small/quaven.index" -out "$d/small/out" :: \
    "2 GiB" "$qg" -index "$d/large/quaven.index" -out "$d/large/out"
  local s l
  s=$(rss_of "64 MiB")
  l=$(rss_of "2 GiB")
  verdict "$(awk -v k="$l" 'BEGIN { print k / 1024 }')" "<=" 16
  echo "  peak RSS 2 GiB - 64 MiB: $((l - s)) KiB"
  rm -rf "$d"
}

bench_deps() {
  echo "== 4. dependency mode at scale: vs jq"
  local d=$work/deps
  rm -rf "$d"
  mkdir -p "$d"
  "$fix" deps "$d/small.index" 10000 1000
  "$fix" deps "$d/large.index" 100000 10000
  local filter='[.protos[].path, (.implementors[]?)]'
  echo "  10,000 entries and 1,000 implementors:"
  "$run" -r "$rounds" -t "$tsv" \
    "jq small" jq -c "$filter" "$d/small.index" :: \
    "quavengen small" "$qg" -dep -index "$d/small.index"
  echo "  100,000 entries and 10,000 implementors:"
  "$run" -r "$rounds" -t "$tsv" \
    "jq large" jq -c "$filter" "$d/large.index" :: \
    "quavengen large" "$qg" -dep -index "$d/large.index"
  echo "  faster than jq (time ratio, 100k):"
  verdict "$(awk -v a="$(median_of "quavengen large")" \
    -v b="$(median_of "jq large")" 'BEGIN { print a / b }')" "<=" 1.0
  echo "  linear (time 100k / time 10k):"
  verdict "$(awk -v a="$(median_of "quavengen large")" \
    -v b="$(median_of "quavengen small")" 'BEGIN { print a / b }')" "<=" 11
  rm -rf "$d"
}

one_entry_index() {
  mkdir -p "$work/startup"
  printf '{"protos":[{"path":"api/chat.proto"}],"implementors":{"calc":"bin/calc"}}\n' \
    >"$work/startup/quaven.index"
}

bench_startup() {
  echo "== 5. start-up: quavengen -dep on a one-entry index vs protoc --version"
  one_entry_index
  "$run" -r $((rounds * 10)) -t "$tsv" \
    protoc protoc --version :: \
    quavengen "$qg" -dep -index "$work/startup/quaven.index"
  verdict "$(awk -v a="$(median_of quavengen)" -v b="$(median_of protoc)" \
    'BEGIN { print a / b }')" "<=" 1.0
}

bench_parse() {
  echo "== 6. schema parse: entries that import an API tree (HTTP and client"
  echo "   annotations, resources, long-running operations, well-known types)"
  local d=$work/parse
  rm -rf "$d"
  "$fix" api "$d" 50
  # The imports are named from the tree's root: once found from the
  # working directory, once through an include directory.
  echo "  run from the tree's root:"
  (cd "$d/protos" && "$tools/parse_bench" -r "$rounds" "$d"/protos/svc/*.proto)
  echo "  the tree's root as an include directory:"
  (cd "$d" && "$tools/parse_bench" -r "$rounds" -I "$d/protos" \
    "$d"/protos/svc/*.proto)
  rm -rf "$d"
}

bench_linking() {
  echo "== 5b. start-up by linking: dynamic vs static quavengen"
  local dyn=$root/build-bench-dyn
  build "$work/build-dyn.log" "$dyn" -DCMAKE_BUILD_TYPE=Release \
    -DQUAVEN_TESTS=OFF -DQUAVEN_STATIC=OFF
  one_entry_index
  local idx=$work/startup/quaven.index
  "$run" -r $((rounds * 10)) -t "$tsv" \
    protoc protoc --version :: dynamic "$dyn/quavengen" -dep -index "$idx"
  "$run" -r $((rounds * 10)) -t "$tsv" \
    protoc protoc --version :: static "$qg" -dep -index "$idx"
}

bench_compile() {
  local n=${TREE_SCHEMAS:-120} jobs=${JOBS:-$(nproc)}
  echo "== 6. the compile plan: a tree of $n schemas, real protoc and plugin, -j $jobs"
  scripts/toolchain.sh >/dev/null
  local d=$work/compile
  rm -rf "$d"
  "$fix" tree "$d" "$n"
  local tc=$root/.toolchain/bin
  # Every run of ours goes through a stand-in protoc that logs its
  # arguments and hands on to the real one (a few ms per run; the floor
  # runs the real one directly).
  mkdir -p "$d/spy"
  cat >"$d/spy/protoc" <<EOS
#!/bin/sh
echo "\$*" >>"$d/calls.txt"
exec "$tc/protoc" "\$@"
EOS
  chmod +x "$d/spy/protoc"
  local path=$d/spy:$tc:$root/node_modules/.bin:$PATH
  cat >"$d/cold.sh" <<EOS
#!/bin/sh
rm -rf "$d/out"
cd "$d/protos" && exec "$qg" -index ../quaven.index -out ../out -j $jobs
EOS
  cat >"$d/unchanged.sh" <<EOS
#!/bin/sh
cd "$d/protos" && exec "$qg" -index ../quaven.index -out ../out -j $jobs
EOS
  cat >"$d/edit.sh" <<EOS
#!/bin/sh
echo "// edit \$\$" >>"$d/protos/\$1"
cd "$d/protos" && exec "$qg" -index ../quaven.index -out ../out -j $jobs
EOS
  # compiles SCRIPT ARGS...: how many schemas one run compiles.
  compiles() {
    : >"$d/calls.txt"
    PATH=$path sh "$@" >/dev/null
    tr ' ' '\n' <"$d/calls.txt" | grep -c '\.proto$'
  }
  # The floor: one lookup, then the same protoc runs as a cold run, $jobs
  # at a time, each into a directory of its own, driven by xargs.
  local schemas
  schemas=$(compiles "$d/cold.sh")
  awk -v f="$d/floor" \
    '{ gsub(/[^ :]*\/\.quavengen-stage-[A-Za-z0-9]*/, f "/" NR); print }' \
    "$d/calls.txt" >"$d/floor-calls.txt"
  local runs
  runs=$(wc -l <"$d/calls.txt")
  cat >"$d/floor.sh" <<EOS
#!/bin/sh
set -e
cd "$d/protos"
npx which protoc-gen-ts >/dev/null
rm -rf "$d/floor"
for i in \$(seq 1 $runs); do mkdir -p "$d/floor/\$i"; done
xargs -P $jobs -L 1 "$tc/protoc" <"$d/floor-calls.txt"
EOS
  echo "  a cold run: $runs protoc runs compiling $schemas schemas"
  local r=${COMPILE_ROUNDS:-3}
  (
    export PATH=$path
    "$run" -r "$r" -t "$tsv" floor sh "$d/floor.sh" :: cold sh "$d/cold.sh"
    echo "  cold / floor:"
    verdict "$(awk -v a="$(median_of cold)" -v b="$(median_of floor)" \
      'BEGIN { print a / b }')" "<=" 1.15
    "$run" -r "$r" -t "$tsv" "cold again" sh "$d/cold.sh" :: \
      unchanged sh "$d/unchanged.sh"
    echo "  unchanged / cold:"
    verdict "$(awk -v a="$(median_of unchanged)" -v b="$(median_of "cold again")" \
      'BEGIN { print a / b }')" "<=" 0.05
    sh "$d/cold.sh" >/dev/null
    "$run" -r "$r" -t "$tsv" "edit leaf" sh "$d/edit.sh" \
      bench/svc/s7/v1/s7.proto :: "edit base" sh "$d/edit.sh" \
      bench/base/b0.proto
    awk -v l="$(median_of "edit leaf")" -v b="$(median_of "edit base")" \
      -v c="$(median_of "cold again")" 'BEGIN {
        printf "  edit leaf / cold: %.3f   edit base / cold: %.3f\n", l / c, b / c }'
  )
  echo "  schemas compiled: unchanged $(compiles "$d/unchanged.sh"), edit leaf" \
    "$(compiles "$d/edit.sh" bench/svc/s7/v1/s7.proto), edit base" \
    "$(compiles "$d/edit.sh" bench/base/b0.proto)"
  echo "  peak RSS (KiB; cold includes the compilers, unchanged is ours alone):" \
    "cold $(rss_of cold), unchanged $(rss_of unchanged)"
  rm -rf "$d"
}

for b in "${benches[@]}"; do
  case $b in
    overhead | hash | memory | deps | startup | parse | linking | compile)
      "bench_$b" ;;
    *) echo "unknown benchmark: $b" >&2; exit 2 ;;
  esac
done
