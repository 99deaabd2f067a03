#!/usr/bin/env bash
# Benchmarks of quavengen against the limits it is held to. Each one runs the
# competitor and ours alternately for several rounds and prints medians and
# the ratio against the target. Figures, not pass/fail: see bench/README.md.
#
# usage: bench/run.sh [overhead] [hash] [memory] [deps] [startup] [parse]
#                     [compile] [googleapis] [bigschema] [linking] [builtin] [scale]
#                     [builtin-tree] [unchanged] [wasm] [scale-cold]
#   (no argument: all but `linking`, which also builds a dynamically linked
#   quavengen and compares both against `protoc --version`, and
#   `bigschema`, whose protoc run alone needs 8 GiB of memory)
# env:   BENCH_DIR  scratch directory (default /dev/shm/quaven-bench, else
#                   /tmp/quaven-bench; large files are created there and
#                   deleted after each benchmark)
#        ROUNDS     rounds per comparison (default 10; start-up uses 10x)
#        TREE_SCHEMAS   the synthetic tree's size (120)
#        JOBS, COMPILE_ROUNDS   -j of the compile benchmarks (the CPUs) and
#                   their rounds (3)
#        GOOGLEAPIS_LIST   the googleapis entries (bench/googleapis.list)
#        SCALE_ROUNDS, SCALE_SIZES, SCALE_CORES   the scale benchmark's
#                   rounds (3), index sizes ("100 500" and the whole list)
#                   and core sets ("2 all"); SCALE_BEFORE, another quavengen
#                   whose cold runs scale-cold times against ours
#        UNCHANGED_ROUNDS, UNCHANGED_BEFORE   the unchanged benchmark's
#                   rounds (21) and another quavengen binary to alternate
#                   with (the figures before a change)
#        BIG_MESSAGES, BIG_ROUNDS   the large schema's messages (800000) and
#                   the rounds of its runs (1)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(overhead hash memory deps startup parse compile googleapis)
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
# protoc (the toolchain's, not a system package: a system protoc on PATH
# would change what the test suite's plugins pick) is the yardstick of the
# start-up benchmark.
scripts/apt-install.sh jq openssl strace
scripts/toolchain.sh >/dev/null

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
  local n=${OVERHEAD_ENTRIES:-300}
  echo "== 1. own overhead: $n schema entries, -j 1 -force, stub npx/protoc"
  local d=$work/overhead
  rm -rf "$d"
  "$fix" schemas "$d" "$n"
  # Imports name shared files relative to the schema directory, which is
  # where the generator runs. The baseline replays what a recorded run of
  # ours started and wrote; each side starts from an empty output tree.
  (
    cd "$d/protos"
    export PATH=$tools/stubs:$PATH
    # overhead_pair LABEL: record a run, then alternate it with its replay.
    overhead_pair() {
      local label=$1
      rm -rf "$d/out" "$d/calls"
      STUB_LOG=$d/calls "$qg" -index ../quaven.index -out "$d/out" -force \
        -j 1 >/dev/null
      rm -rf "$d/tree"
      mv "$d/out" "$d/tree"
      echo "  $label: $(wc -l <"$d/calls") children," \
        "$(find "$d/tree" -type f | wc -l) files written"
      "$run" -r "$rounds" -t "$tsv" \
        "baseline $label" sh -c "rm -rf '$d/base'; exec '$tools/spawn_baseline' '$d/calls' '$d/tree' '$d/base'" :: \
        "quavengen $label" sh -c "rm -rf '$d/out'; exec '$qg' -index ../quaven.index -out '$d/out' -force -j 1 >/dev/null"
      verdict "$(awk -v a="$(median_of "quavengen $label")" \
        -v b="$(median_of "baseline $label")" 'BEGIN { print a / b }')" "<=" 1.15
      awk -v a="$(median_of "quavengen $label")" \
        -v b="$(median_of "baseline $label")" -v n="$n" 'BEGIN {
          printf "  ours above the baseline: %.0f us per entry\n", (a - b) * 1e6 / n }'
    }
    overhead_pair batched
    QUAVENGEN_NO_BATCH=1 overhead_pair "one compile per entry"
    "$tools/entry_bench" ../quaven.index "$d/out-inproc" 5
  )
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
    protoc "$root/.toolchain/bin/protoc" --version :: \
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

bench_bigschema() {
  local n=${BIG_MESSAGES:-800000}
  echo "== 9. memory of one large schema: $n messages, peak RSS / schema size"
  local d=$work/bigschema
  rm -rf "$d"
  "$fix" big "$d" "$n"
  local size
  size=$(stat -c %s "$d/api/big.proto")
  cat "$d/api/big.proto" >/dev/null
  # Ours is a whole run (parse, plan, the stubs' compile, the writers);
  # protoc parses and links the same file and writes nothing.
  (
    cd "$d"
    export PATH=$tools/stubs:$PATH
    "$run" -r "${BIG_ROUNDS:-1}" -t "$tsv" \
      "protoc -o /dev/null" "$root/.toolchain/bin/protoc" -o /dev/null api/big.proto :: \
      "quavengen big" "$qg" -index quaven.index -out out -force
  )
  "$tools/parse_floor" "$d/api/big.proto"
  local label
  for label in "quavengen big" "protoc -o /dev/null"; do
    awk -v k="$(rss_of "$label")" -v s="$size" -v l="$label" 'BEGIN {
      printf "  %s: peak RSS %.0f MiB = %.1f x the schema (%.1f MiB)\n",
        l, k / 1024, k * 1024 / s, s / 1048576 }'
  done
  echo "  ours, peak RSS / schema size:"
  verdict "$(awk -v k="$(rss_of "quavengen big")" -v s="$size" \
    'BEGIN { print k * 1024 / s }')" "<=" 10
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
    protoc "$root/.toolchain/bin/protoc" --version :: dynamic "$dyn/quavengen" -dep -index "$idx"
  "$run" -r $((rounds * 10)) -t "$tsv" \
    protoc "$root/.toolchain/bin/protoc" --version :: static "$qg" -dep -index "$idx"
}

# tree_bench DIR WORKDIR INDEX LEAF BASE: the compile steps of one tree with
# the real protoc and plugin, each against its floor. DIR is the scratch
# directory, WORKDIR where the generator runs (schema names are relative to
# it), INDEX the index (from WORKDIR), LEAF and BASE the schemas (from
# WORKDIR) that the leaf and the base edit change.
tree_bench() {
  local d=$1 wd=$2 index=$3 leaf=$4 base=$5
  local jobs=${JOBS:-$(nproc)} r=${COMPILE_ROUNDS:-3}
  local tc=$root/.toolchain/bin
  local real=$tc:$root/node_modules/.bin:$PATH
  local spy=$d/spy:$real
  # A stand-in protoc that logs its arguments and hands on to the real one:
  # it tells which runs and schemas a step made and gives the floor its
  # flags. The timed runs go without it.
  mkdir -p "$d/spy"
  cat >"$d/spy/protoc" <<EOS
#!/bin/sh
echo "\$*" >>"$d/calls.txt"
exec "$tc/protoc" "\$@"
EOS
  cat >"$d/spy/npx" <<EOS
#!/bin/sh
echo "npx \$*" >>"$d/calls.txt"
exec "$(PATH=$real command -v npx)" "\$@"
EOS
  chmod +x "$d/spy/protoc" "$d/spy/npx"
  cat >"$d/cold.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$wd" && exec "$qg" -index "$index" -out "\$1" -j $jobs
EOS
  cat >"$d/unchanged.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
cd "$wd" && exec "$qg" -index "$index" -out "$d/out" -j $jobs
EOS
  cat >"$d/edit.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
printf '\n// edit %s\n' "\$\$" >>"$wd/\$1"
cd "$wd" && exec "$qg" -index "$index" -out "$d/out" -j $jobs
EOS

  # step LABEL SCRIPT ARGS...: one run through the logging protoc; its
  # calls stay in calls-LABEL.txt.
  step() {
    local label=$1
    shift
    : >"$d/calls.txt"
    PATH=$spy sh "$@" >/dev/null
    mv "$d/calls.txt" "$d/calls-$label.txt"
  }
  runs_of() { grep -vc '^npx ' "$d/calls-$1.txt" || true; }
  lookups_of() { grep -c '^npx ' "$d/calls-$1.txt" || true; }
  schemas_of() {
    grep -v '^npx ' "$d/calls-$1.txt" | tr ' ' '\n' | grep -cvE '^-|^$' || true
  }
  # floor LABEL: floor-LABEL.sh, the batch floor of what step LABEL compiled.
  floor() {
    grep -v '^npx ' "$d/calls-$1.txt" >"$d/protoc-$1.txt"
    "$root/bench/floor.sh" "$d/protoc-$1.txt" "$jobs" "$d/floor-$1" "$wd" \
      >"$d/floor-$1.txt"
    cat >"$d/floor-$1.sh" <<EOS
#!/bin/sh
set -e
exec 2>>"$d/stderr.log"
cd "$wd"
npx which protoc-gen-ts >/dev/null
rm -rf "$d/floor-$1"
for i in \$(seq 1 $jobs); do mkdir -p "$d/floor-$1/\$i"; done
xargs -P $jobs -L 1 "$tc/protoc" <"$d/floor-$1.txt"
EOS
  }
  # snapshot: every file and directory under out/ with inode, size and
  # times, so that a rewrite, a rename or a chmod shows.
  snapshot() {
    (cd "$d/out" && find . -printf '%p %i %s %T@ %C@\n' | LC_ALL=C sort)
  }

  step cold "$d/cold.sh" "$d/out"
  floor cold
  snapshot >"$d/before.txt"
  (cd "$wd" && PATH=$spy strace -f -qq -e trace=execve -o "$d/strace.txt" \
    "$qg" -index "$index" -out "$d/out" -j "$jobs" >/dev/null)
  snapshot >"$d/after.txt"
  # Every execve after our own is a child started.
  local children rewritten
  children=$(($(grep -c 'execve(' "$d/strace.txt") - 1))
  rewritten=$(diff "$d/before.txt" "$d/after.txt" | grep -c '^>' || true)
  step unchanged "$d/unchanged.sh"
  step leaf "$d/edit.sh" "$leaf"
  floor leaf
  step base "$d/edit.sh" "$base"
  floor base
  local t0 t1
  t0=$(date +%s.%N)
  QUAVENGEN_NO_BATCH=1 step before "$d/cold.sh" "$d/out"
  t1=$(date +%s.%N)

  echo "  protoc runs (schemas compiled, plugin lookups): cold $(runs_of cold)" \
    "($(schemas_of cold), $(lookups_of cold)), unchanged $(runs_of unchanged)" \
    "($(schemas_of unchanged), $(lookups_of unchanged)), leaf edit" \
    "$(runs_of leaf) ($(schemas_of leaf), $(lookups_of leaf)), base edit" \
    "$(runs_of base) ($(schemas_of base), $(lookups_of base))"
  echo "  one unit per run (QUAVENGEN_NO_BATCH=1, once, through the logging" \
    "protoc): cold $(runs_of before) ($(schemas_of before), $(lookups_of before)) in" \
    "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f s", b - a }')"
  echo "  floors: cold $(wc -l <"$d/floor-cold.txt") runs, leaf edit" \
    "$(wc -l <"$d/floor-leaf.txt"), base edit $(wc -l <"$d/floor-base.txt")" \
    "(one lookup each)"
  (
    export PATH=$real
    ratio() { awk -v a="$(median_of "$1")" -v b="$(median_of "$2")" 'BEGIN { print a / b }'; }
    "$run" -r "$r" -t "$tsv" "cold floor" sh "$d/floor-cold.sh" :: \
      cold sh "$d/cold.sh" "$d/out"
    echo "  cold / floor:"
    verdict "$(ratio cold "cold floor")" "<=" 1.3
    "$run" -r "$r" -t "$tsv" "cold again" sh "$d/cold.sh" "$d/out" :: \
      unchanged sh "$d/unchanged.sh"
    echo "  unchanged / cold ($children children started, $rewritten entries" \
      "of out/ rewritten or changed):"
    verdict "$(ratio unchanged "cold again")" "<=" 0.02
    "$run" -r "$r" -t "$tsv" "base floor" sh "$d/floor-base.sh" :: \
      "base edit" sh "$d/edit.sh" "$base"
    echo "  base edit / its floor:"
    verdict "$(ratio "base edit" "base floor")" "<=" 1.5
    "$run" -r "$r" -t "$tsv" "leaf floor" sh "$d/floor-leaf.sh" :: \
      "leaf edit" sh "$d/edit.sh" "$leaf"
    echo "  leaf edit / its floor (for information):" \
      "$(awk -v v="$(ratio "leaf edit" "leaf floor")" 'BEGIN { printf "%.3f", v }')"
    # An edit run finds the plugin in the state and looks it up only when
    # PATH changed; each floor pays one lookup, so here is its share.
    cat >"$d/lookup.sh" <<EOS
#!/bin/sh
cd "$wd" && exec npx which protoc-gen-ts
EOS
    "$run" -r "$r" -t "$tsv" lookup sh "$d/lookup.sh" :: \
      "leaf floor again" sh "$d/floor-leaf.sh"
    awk -v e="$(median_of "base edit")" -v f="$(median_of "base floor")" \
      -v l="$(median_of lookup)" 'BEGIN {
        printf "  base edit / its floor less the lookup (for information): %.3f\n",
          e / (f - l) }'
  )
  echo "  peak RSS: ours alone (unchanged run) $(awk -v k="$(rss_of unchanged)" \
    'BEGIN { printf "%.1f MiB", k / 1024 }'), cold run with its children" \
    "$(awk -v k="$(rss_of cold)" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
  # The tree the steps left against a cold run into an empty directory.
  PATH=$real sh "$d/cold.sh" "$d/fresh" >/dev/null
  if diff -rq --exclude=.quavengen-state "$d/out" "$d/fresh" >"$d/diff.txt"; then
    echo "  after the edits against a cold run: same bytes"
  else
    echo "  after the edits against a cold run: DIFFERENT"
    sed 's/^/    /' "$d/diff.txt"
  fi
}

# synthetic_tree DIR: the synthetic tree of TREE_SCHEMAS schemas in DIR
# (the generator runs in DIR/protos with -index ../quaven.index).
synthetic_tree() {
  rm -rf "$1"
  "$fix" tree "$1" "${TREE_SCHEMAS:-120}"
}

# googleapis_tree DIR: the googleapis entries of GOOGLEAPIS_LIST in DIR (the
# generator runs in DIR/package with -index ../quaven.index).
googleapis_tree() {
  local d=$1 tgz=$work/google-proto-files-6.0.1.tgz
  # Fetched for the benchmark alone (not in the repository's lockfile).
  [ -f "$tgz" ] || (cd "$work" && npm pack --silent google-proto-files@6.0.1 >/dev/null)
  rm -rf "$d"
  mkdir -p "$d/bin"
  tar xzf "$tgz" -C "$d"
  echo app >"$d/bin/app"
  # The entries are named from the tree's root, where the generator runs;
  # each library is named after its API (several schemas are service.proto).
  grep -v '^#' "${GOOGLEAPIS_LIST:-bench/googleapis.list}" | awk -F/ '
    BEGIN { printf "{\"name\":\"googleapis\",\"protos\":[\n" }
    { printf "%s{\"path\":\"package/%s\",\"lib\":\"%s\",\"permissions\":[\"net\"]}",
        (NR > 1 ? ",\n" : ""), $0, $3 }
    END { printf "\n],\"implementors\":{\"app\":\"bin/app\"}}\n" }' >"$d/quaven.index"
}

bench_compile() {
  echo "== 7. compiles: a synthetic tree of ${TREE_SCHEMAS:-120} schemas, real protoc and plugin"
  scripts/toolchain.sh >/dev/null
  local d=$work/compile
  synthetic_tree "$d"
  tree_bench "$d" "$d/protos" ../quaven.index bench/svc/s7/v1/s7.proto \
    bench/base/b0.proto
  rm -rf "$d"
}

bench_googleapis() {
  echo "== 8. compiles: 26 service schemas of googleapis (google-proto-files" \
    "6.0.1), real protoc and plugin"
  scripts/toolchain.sh >/dev/null
  local d=$work/googleapis
  googleapis_tree "$d"
  tree_bench "$d" "$d/package" ../quaven.index \
    google/cloud/apigateway/v1/apigateway_service.proto google/api/client.proto
  rm -rf "$d"
}

# builtin_bench DIR WORKDIR INDEX: the built-in compiler's cold run of one
# tree (no PATH at all) against protoc mode's cold run, against protoc
# mode's floor (one lookup, then every schema protoc mode compiled over one
# protoc run per core) and against protoc's bare parse of those same
# schemas over the same runs (-o /dev/null).
builtin_bench() {
  local d=$1 wd=$2 index=$3
  local jobs=${JOBS:-$(nproc)} r=${COMPILE_ROUNDS:-3}
  local tc=$root/.toolchain/bin
  local real=$tc:$root/node_modules/.bin:$PATH
  mkdir -p "$d/spy"
  cat >"$d/spy/protoc" <<EOS
#!/bin/sh
echo "\$*" >>"$d/calls.txt"
exec "$tc/protoc" "\$@"
EOS
  chmod +x "$d/spy/protoc"
  cat >"$d/cold.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$wd" && exec "$qg" -index "$index" -out "\$1" -j $jobs
EOS
  cat >"$d/builtin.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$wd" && PATH= exec "$qg" -compiler builtin -index "$index" -out "\$1" -j $jobs
EOS
  : >"$d/calls.txt"
  PATH=$d/spy:$real sh "$d/cold.sh" "$d/protoc-out" >/dev/null
  "$root/bench/floor.sh" "$d/calls.txt" "$jobs" "$d/floor" "$wd" >"$d/floor.txt"
  # The same runs parsing only: the output flags give way to -o /dev/null.
  sed -E 's/--(plugin|ts_out|js_out)=[^ ]*//g; s/^/-o \/dev\/null /' \
    "$d/floor.txt" >"$d/parse.txt"
  for what in floor parse; do
    cat >"$d/$what.sh" <<EOS
#!/bin/sh
set -e
exec 2>>"$d/stderr.log"
cd "$wd"
$([ "$what" = floor ] && echo "npx which protoc-gen-ts >/dev/null")
rm -rf "$d/floor"
for i in \$(seq 1 $jobs); do mkdir -p "$d/floor/\$i"; done
xargs -P $jobs -L 1 "$tc/protoc" <"$d/$what.txt"
EOS
  done
  local schemas
  schemas=$(tr ' ' '\n' <"$d/parse.txt" | grep -cvE '^-|^$|^/dev/null$' || true)
  sh "$d/builtin.sh" "$d/builtin-out" >/dev/null
  if diff -rq --exclude=.quavengen-state "$d/protoc-out" "$d/builtin-out" >"$d/diff.txt"; then
    echo "  builtin tree against protoc mode's: same bytes"
  else
    echo "  builtin tree against protoc mode's: DIFFERENT"
    sed 's/^/    /' "$d/diff.txt"
  fi
  (
    export PATH=$real
    ratio() { awk -v a="$(median_of "$1")" -v b="$(median_of "$2")" 'BEGIN { print a / b }'; }
    "$run" -r "$r" -t "$tsv" "protoc cold" sh "$d/cold.sh" "$d/out" :: \
      "builtin cold" sh "$d/builtin.sh" "$d/out"
    "$run" -r "$r" -t "$tsv" "protoc floor" sh "$d/floor.sh" :: \
      "builtin cold again" sh "$d/builtin.sh" "$d/out"
    "$run" -r "$r" -t "$tsv" "protoc parse" sh "$d/parse.sh" :: \
      "builtin cold, third" sh "$d/builtin.sh" "$d/out"
    echo "  builtin cold / protoc mode's cold (for information):" \
      "$(awk -v v="$(ratio "builtin cold" "protoc cold")" 'BEGIN { printf "%.3f", v }')"
    echo "  builtin cold / protoc mode's floor:"
    verdict "$(ratio "builtin cold again" "protoc floor")" "<=" 0.2
    awk -v b="$(median_of "builtin cold, third")" -v p="$(median_of "protoc parse")" \
      -v n="$schemas" 'BEGIN {
        printf "  per schema (%d schemas): builtin cold run %.2f ms, protoc -o /dev/null %.2f ms; ratio %.3f\n",
          n, 1000 * b / n, 1000 * p / n, b / p }'
  )
  echo "  peak RSS: builtin cold run $(awk -v k="$(rss_of "builtin cold")" \
    'BEGIN { printf "%.1f MiB", k / 1024 }')"
}

bench_builtin() {
  echo "== 10. the built-in compiler: a synthetic tree of ${TREE_SCHEMAS:-120} schemas"
  scripts/toolchain.sh >/dev/null
  local d=$work/builtin
  synthetic_tree "$d"
  builtin_bench "$d" "$d/protos" ../quaven.index
  rm -rf "$d"
  echo "== 10. the built-in compiler: 26 service schemas of googleapis"
  googleapis_tree "$d"
  builtin_bench "$d" "$d/package" ../quaven.index
  rm -rf "$d"
}

# The whole google-proto-files 6.0.1 tree in builtin mode, every schema
# under google/ that declares a service an entry (the well-known types
# aside), on cpus 0 and 1 with -j 2: the cold run against `cp -r` of the
# same output tree there (what the bytes themselves cost), the unchanged
# run, and the cold run's peak RSS.
bench_builtin_tree() {
  local cache=$root/build/bench-scale r=${COMPILE_ROUNDS:-3}
  local tgz=$cache/google-proto-files-6.0.1.tgz d=$work/builtin-tree
  local pin
  pin="$(command -v taskset) -c 0,1"
  mkdir -p "$cache"
  # Fetched for the benchmark alone (not in the repository's lockfile).
  [ -f "$tgz" ] || (cd "$cache" && npm pack --silent google-proto-files@6.0.1 >/dev/null)
  rm -rf "$d"
  mkdir -p "$d/bin"
  tar xzf "$tgz" -C "$d"
  echo app >"$d/bin/app"
  (cd "$d/package" && grep -rl --include='*.proto' '^service ' google |
    grep -v '^google/protobuf/' | LC_ALL=C sort) | awk '
    BEGIN { printf "{\"name\":\"tree\",\"protos\":[\n" }
    { lib = $0; sub(/\.proto$/, "", lib); gsub(/\//, "-", lib)
      printf "%s{\"path\":\"package/%s\",\"lib\":\"%s\",\"permissions\":[\"net\"]}",
        (NR > 1 ? ",\n" : ""), $0, lib }
    END { printf "\n],\"implementors\":{\"app\":\"bin/app\"}}\n" }' >"$d/quaven.index"
  local entries
  entries=$(grep -c '"path"' "$d/quaven.index")
  cat >"$d/cold.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$d/package" && PATH= exec $pin "$qg" -compiler builtin -index ../quaven.index -out "\$1" -j 2
EOS
  cat >"$d/cp.sh" <<EOS
#!/bin/sh
rm -rf "\$1"
exec $pin cp -r "$d/ref" "\$1"
EOS
  cat >"$d/unchanged.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
cd "$d/package" && PATH= exec $pin "$qg" -compiler builtin -index ../quaven.index -out "$d/ref" -j 2
EOS
  sh "$d/cold.sh" "$d/ref" >/dev/null
  echo "== 12. the built-in compiler: the whole google-proto-files tree," \
    "$entries entries, $(find "$d/ref" -type f | wc -l) files," \
    "$(du -sm "$d/ref" | cut -f1) MB; 2 cores, -j 2; medians of $r rounds"
  (
    ratio() { awk -v a="$(median_of "$1")" -v b="$(median_of "$2")" 'BEGIN { print a / b }'; }
    "$run" -r "$r" -t "$tsv" "cp -r" sh "$d/cp.sh" "$d/copy" :: \
      "tree cold" sh "$d/cold.sh" "$d/out"
    "$run" -r "$r" -t "$tsv" "tree noop" true :: \
      "tree unchanged" sh "$d/unchanged.sh"
    echo "  builtin cold / cp -r of its output:"
    verdict "$(ratio "tree cold" "cp -r")" "<=" 1.5
    echo "  unchanged run: $(awk -v s="$(median_of "tree unchanged")" \
      'BEGIN { printf "%.0f ms", 1000 * s }')"
    echo "  peak RSS of the cold run (MiB):"
    verdict "$(awk -v k="$(rss_of "tree cold")" 'BEGIN { print k / 1024 }')" "<=" 300
  )
  rm -rf "$d"
}

# The generator's WebAssembly module (scripts/wasi-build.sh) under node's
# WASI against the native binary, both in builtin mode: the cold run of the
# googleapis tree, the module (one thread whatever -j says) against the
# native binary with -j 1 and with every CPU; and, for where the time goes,
# the module's start-up alone (-version: node, compiling the module).
bench_wasm() {
  local d=$work/wasm r=${COMPILE_ROUNDS:-5} jobs=${JOBS:-$(nproc)}
  local wasm=$root/build-wasm/quavengen.wasm node
  node=$(command -v node)
  scripts/wasi-build.sh "$root/build-wasm" >"$work/wasm-build.log" 2>&1 ||
    { cat "$work/wasm-build.log" >&2; exit 1; }
  googleapis_tree "$d"
  local j
  for j in 1 "$jobs"; do
    cat >"$d/native-$j.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$d/package" && PATH= exec "$qg" -compiler builtin -index ../quaven.index -out "\$1" -j $j
EOS
  done
  cat >"$d/wasm.sh" <<EOS
#!/bin/sh
exec 2>>"$d/stderr.log"
rm -rf "\$1"
cd "$d/package" && PATH= exec "$node" "$root/scripts/wasi-run.mjs" "$wasm" -compiler builtin -index ../quaven.index -out "\$1" -j $jobs
EOS
  sh "$d/native-1.sh" "$d/native-out" >/dev/null
  sh "$d/wasm.sh" "$d/wasm-out" >/dev/null
  echo "== 13. the WebAssembly module under node: 26 service schemas of googleapis," \
    "$(find "$d/wasm-out" -type f | wc -l) files; medians of $r rounds"
  if diff -rq --exclude=.quavengen-state "$d/native-out" "$d/wasm-out" >"$d/diff.txt"; then
    echo "  the module's tree against the native binary's: same bytes"
  else
    echo "  the module's tree against the native binary's: DIFFERENT"
    sed 's/^/    /' "$d/diff.txt"
  fi
  (
    ratio() { awk -v a="$(median_of "$1")" -v b="$(median_of "$2")" 'BEGIN { print a / b }'; }
    "$run" -r "$r" -t "$tsv" "native -j 1" sh "$d/native-1.sh" "$d/out" :: \
      "wasm cold" sh "$d/wasm.sh" "$d/out"
    "$run" -r "$r" -t "$tsv" "native -j $jobs" sh "$d/native-$jobs.sh" "$d/out" :: \
      "wasm cold again" sh "$d/wasm.sh" "$d/out"
    "$run" -r "$r" -t "$tsv" "native -version" "$qg" -version :: \
      "wasm -version" "$node" "$root/scripts/wasi-run.mjs" "$wasm" -version
    echo "  module cold / native -j 1:"
    verdict "$(ratio "wasm cold" "native -j 1")" "<=" 3
    echo "  module cold / native -j $jobs:"
    verdict "$(ratio "wasm cold again" "native -j $jobs")" "<=" 3
    echo "  module start-up (-version): $(awk -v s="$(median_of "wasm -version")" \
      'BEGIN { printf "%.0f ms", 1000 * s }'), of a cold run of $(awk \
      -v s="$(median_of "wasm cold")" 'BEGIN { printf "%.0f ms", 1000 * s }')"
  )
  echo "  peak RSS: native -j 1 $(awk -v k="$(rss_of "native -j 1")" 'BEGIN { printf "%.1f MiB", k / 1024 }')," \
    "module $(awk -v k="$(rss_of "wasm cold")" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
  rm -rf "$d"
}

# scale_steps D WD INDEX COMPILER CORES LEAF SHARED LEAF_ENTRIES SHARED_ENTRIES:
# one tree's steps with one compiler on CORES ("2": cpus 0 and 1, -j 2;
# "all": every CPU), each against its floor; figures to the TSV under
# "COMPILER CORES LABEL". LEAF_ENTRIES and SHARED_ENTRIES list the entries
# (from WD) that each edit reaches, for the built-in compiler's floor.
scale_steps() {
  local d=$1 wd=$2 index=$3 compiler=$4 cores=$5 leaf=$6 shared=$7
  local leaf_entries=$8 shared_entries=$9
  local tc=$root/.toolchain/bin jobs pin
  local real=$tc:$root/node_modules/.bin:$PATH
  if [ "$cores" = 2 ]; then jobs=2 pin="taskset -c 0,1"; else jobs=$(nproc) pin=; fi
  local flags="-index $index -j $jobs"
  [ "$compiler" = builtin ] && flags="$flags -compiler builtin"
  local s=$d/$compiler-$cores
  rm -rf "$s"
  mkdir -p "$s/spy"
  cat >"$s/spy/protoc" <<EOS
#!/bin/sh
echo "\$*" >>"$s/calls.txt"
exec "$tc/protoc" "\$@"
EOS
  chmod +x "$s/spy/protoc"
  printf '#!/bin/sh\nexec 2>>"%s/stderr.log"\nrm -rf "$1"\ncd "%s" && exec %s "%s" %s -out "$1"\n' \
    "$s" "$wd" "$pin" "$qg" "$flags" >"$s/cold.sh"
  printf '#!/bin/sh\nexec 2>>"%s/stderr.log"\ncd "%s" && exec %s "%s" %s -out "%s/out"\n' \
    "$s" "$wd" "$pin" "$qg" "$flags" "$s" >"$s/unchanged.sh"
  printf '#!/bin/sh\nexec 2>>"%s/stderr.log"\nprintf "\\n// edit %%s\\n" $$ >>"%s/$1"\ncd "%s" && exec %s "%s" %s -out "%s/out"\n' \
    "$s" "$wd" "$wd" "$pin" "$qg" "$flags" "$s" >"$s/edit.sh"
  # logged STEP SCRIPT ARGS...: one run through the logging protoc.
  logged() {
    local step=$1
    shift
    : >"$s/calls.txt"
    PATH=$s/spy:$real sh "$@" >/dev/null
    mv "$s/calls.txt" "$s/calls-$step.txt"
  }
  # floor STEP ENTRIES: floor-STEP.sh, the least work for what STEP did:
  # protoc mode the fewest protoc runs over the cores (floor.sh), builtin
  # our own parse of the entries it reaches.
  floor() {
    if [ "$compiler" = protoc ]; then
      "$root/bench/floor.sh" "$s/calls-$1.txt" "$jobs" "$s/floor-$1" "$wd" \
        >"$s/floor-$1.txt"
      printf '#!/bin/sh\nset -e\ncd "%s"\nnpx which protoc-gen-ts >/dev/null\nrm -rf "%s"\nfor i in $(seq 1 %s); do mkdir -p "%s/$i"; done\n%s xargs -P %s -L 1 "%s/protoc" <"%s"\n' \
        "$wd" "$s/floor-$1" "$jobs" "$s/floor-$1" "$pin" "$jobs" "$tc" \
        "$s/floor-$1.txt" >"$s/floor-$1.sh"
    else
      printf '#!/bin/sh\ncd "%s" && exec %s "%s" -once $(cat "%s")\n' \
        "$wd" "$pin" "$tools/parse_bench" "$2" >"$s/floor-$1.sh"
    fi
  }
  local all=$s/all-entries.txt
  grep -o '"path":"[^"]*"' "$d/quaven.index" | sed 's/^"path":"//; s/"$//; s/^package\///' >"$all"
  logged cold "$s/cold.sh" "$s/out"
  floor cold "$all"
  logged leaf "$s/edit.sh" "$leaf"
  floor leaf "$leaf_entries"
  logged shared "$s/edit.sh" "$shared"
  floor shared "$shared_entries"
  (
    export PATH=$real
    local tag="$compiler $cores"
    "$run" -r "$r" -t "$tsv" "$tag cold floor" sh "$s/floor-cold.sh" :: \
      "$tag cold" sh "$s/cold.sh" "$s/fresh"
    "$run" -r "$r" -t "$tsv" "$tag noop" true :: \
      "$tag unchanged" sh "$s/unchanged.sh"
    "$run" -r "$r" -t "$tsv" "$tag leaf floor" sh "$s/floor-leaf.sh" :: \
      "$tag leaf" sh "$s/edit.sh" "$leaf"
    "$run" -r "$r" -t "$tsv" "$tag shared floor" sh "$s/floor-shared.sh" :: \
      "$tag shared" sh "$s/edit.sh" "$shared"
  ) >>"$work/scale-runner.log" 2>&1
  # Syscalls of one run of each step, children included (all cores only:
  # the count does not depend on the pinning).
  if [ "$cores" = all ]; then
    local step
    for step in cold unchanged leaf shared; do
      local args
      case $step in
        cold) args=("$s/cold.sh" "$s/fresh") ;;
        unchanged) args=("$s/unchanged.sh") ;;
        leaf) args=("$s/edit.sh" "$leaf") ;;
        shared) args=("$s/edit.sh" "$shared") ;;
      esac
      if command -v strace >/dev/null; then
        PATH=$real strace -c -f -o "$s/strace-$step.txt" sh "${args[@]}" >/dev/null
        printf '%s\t%s\n' "$compiler $step" "$(awk '$NF == "total" { print $4 }' \
          "$s/strace-$step.txt")" >>"$work/scale-syscalls.tsv"
      else
        PATH=$real perf stat -e raw_syscalls:sys_enter -x, -o "$s/perf-$step.txt" \
          sh "${args[@]}" >/dev/null
        printf '%s\t%s\n' "$compiler $step" "$(awk -F, '/sys_enter/ { print $1 }' \
          "$s/perf-$step.txt")" >>"$work/scale-syscalls.tsv"
      fi
    done
  fi
  # What the edits left against a cold run of the final inputs.
  PATH=$real sh "$s/cold.sh" "$s/fresh" >/dev/null
  if ! diff -rq --exclude=.quavengen-state "$s/out" "$s/fresh" >"$s/diff.txt"; then
    echo "  $compiler $cores: after the edits the tree DIFFERS from a cold run:" >&2
    sed 's/^/    /' "$s/diff.txt" >&2
  fi
}

# scale_cache: google-proto-files and the scale list in build/bench-scale,
# fetched for the benchmarks alone (not in the repository's lockfile) and
# kept for the next run.
scale_cache() {
  local cache=$root/build/bench-scale
  local tgz=$cache/google-proto-files-6.0.1.tgz
  mkdir -p "$cache"
  [ -f "$tgz" ] || (cd "$cache" && npm pack --silent google-proto-files@6.0.1 >/dev/null)
  [ -d "$cache/package" ] || tar xzf "$tgz" -C "$cache"
  [ -s "$cache/scale.list" ] || bench/scale-list.sh "$cache/package" "$cache/scale.list" "$cache/deps"
}

# scale_tree D N: D/package (the package's copy), D/bin/app and
# D/quaven.index of the list's first N entries.
scale_tree() {
  local d=$1 n=$2 cache=$root/build/bench-scale
  rm -rf "$d"
  mkdir -p "$d/bin"
  cp -r "$cache/package" "$d/package"
  echo app >"$d/bin/app"
  head -n "$n" "$cache/scale.list" | awk '
    BEGIN { printf "{\"name\":\"scale\",\"protos\":[\n" }
    { lib = $0; sub(/\.proto$/, "", lib); gsub(/\//, "-", lib)
      printf "%s{\"path\":\"package/%s\",\"lib\":\"%s\",\"permissions\":[\"net\"]}",
        (NR > 1 ? ",\n" : ""), $0, lib }
    END { printf "\n],\"implementors\":{\"app\":\"bin/app\"}}\n" }' >"$d/quaven.index"
}

# The unchanged run alone at the scale sizes, protoc mode, each tree settled
# by a cold run first: on 2 cores and on all, with the state's size and the
# syscalls of one run. UNCHANGED_BEFORE=BINARY alternates each run with
# that build of quavengen over a tree of its own (a build identity of its
# own): the figures before a change.
bench_unchanged() {
  scale_cache
  local cache=$root/build/bench-scale r=${UNCHANGED_ROUNDS:-21}
  local total
  total=$(wc -l <"$cache/scale.list")
  local sizes=${SCALE_SIZES:-"100 500 $total"} before=${UNCHANGED_BEFORE:-}
  local tc=$root/.toolchain/bin
  local real=$tc:$root/node_modules/.bin:$PATH
  echo "== 14. unchanged run at scale: google-proto-files 6.0.1, indexes of the" \
    "first $sizes entries; medians of $r rounds${before:+, against $before}"
  local table=$work/unchanged-table.txt n
  : >"$table"
  for n in $sizes; do
    local d=$work/unchanged-$n builds=after
    [ -n "$before" ] && builds="before after"
    local files
    files=$(cat $(seq 1 "$n" | sed "s|.*|$cache/deps/&.d|") | LC_ALL=C sort -u | wc -l)
    local b
    for b in $builds; do
      local bin=$qg
      [ "$b" = before ] && bin=$before
      scale_tree "$d/$b" "$n"
      local k
      for k in 2 all; do
        local pin= jobs
        if [ "$k" = 2 ]; then jobs=2 pin="taskset -c 0,1"; else jobs=$(nproc); fi
        printf '#!/bin/sh\ncd "%s" && exec %s "%s" -index ../quaven.index -j %s -out "%s" >/dev/null 2>&1\n' \
          "$d/$b/package" "$pin" "$bin" "$jobs" "$d/$b/out" >"$d/$b/run-$k.sh"
      done
      # The cold run, then one more to settle the tree.
      PATH=$real sh "$d/$b/run-all.sh"
      PATH=$real sh "$d/$b/run-all.sh"
    done
    : >"$tsv"
    (
      export PATH=$real
      for k in 2 all; do
        if [ -n "$before" ]; then
          "$run" -r "$r" -t "$tsv" "before $k" sh "$d/before/run-$k.sh" :: \
            "after $k" sh "$d/after/run-$k.sh"
        else
          "$run" -r "$r" -t "$tsv" "noop $k" true :: "after $k" sh "$d/after/run-$k.sh"
        fi
      done
    ) >>"$work/unchanged-runner.log" 2>&1
    local calls=- state
    state=$(stat -c %s "$d/after/out/lib/.quavengen-state")
    if command -v strace >/dev/null; then
      PATH=$real strace -c -f -o "$d/strace.txt" sh "$d/after/run-all.sh"
      calls=$(awk '$NF == "total" { print $4 }' "$d/strace.txt")
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$files" \
      "$(median_of "before 2")" "$(median_of "after 2")" \
      "$(median_of "before all")" "$(median_of "after all")" "$state" "$calls" >>"$table"
    rm -rf "$d"
  done
  {
    printf 'entries\tfiles\t2 cores before\t2 cores\tall before\tall\tstate bytes\tsyscalls\n'
    awk -F'\t' 'function ms(x) { return x == "" ? "-" : sprintf("%.1f ms", x * 1000) }
      { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", $1, $2, ms($3), ms($4), ms($5), ms($6), $7, $8 }' "$table"
  } | column -t -s $'\t'
  awk -F'\t' 'NR == 1 { f0 = $2; a0 = $4; b0 = $6; s0 = $7 } { f1 = $2; a1 = $4; b1 = $6; s1 = $7 }
    END { if (NR > 1) printf "  growth: files %.1fx; unchanged %.1fx on 2 cores, %.1fx on all; state %.1fx\n",
      f1 / f0, a1 / a0, b1 / b0, s1 / s0 }' "$table"
}

# The cold run alone at scale, protoc mode: each index of bench_scale's
# list against its floor (floor.sh over that run's calls) and, with
# SCALE_BEFORE naming another quavengen binary, against that binary's cold
# run in the same rounds; the growth from the first size to the last.
bench_scale_cold() {
  scale_cache
  local cache=$root/build/bench-scale list=$root/build/bench-scale/scale.list
  local r=${SCALE_ROUNDS:-3} tc=$root/.toolchain/bin before=${SCALE_BEFORE:-}
  local real=$tc:$root/node_modules/.bin:$PATH
  local total sizes
  total=$(wc -l <"$list")
  sizes=${SCALE_SIZES:-"100 500 $total"}
  echo "== 11b. scale, cold runs in protoc mode: indexes of the first $sizes" \
    "of $total entries; medians of $r rounds${before:+; before: $before}"
  local table=$work/scale-cold.txt n k
  : >"$table"
  : >"$tsv"
  for n in $sizes; do
    local d=$work/scale-cold-$n
    scale_tree "$d" "$n"
    mkdir -p "$d/spy"
    local files
    files=$(cat $(seq 1 "$n" | sed "s|.*|$cache/deps/&.d|") | LC_ALL=C sort -u | wc -l)
    printf '#!/bin/sh\necho "$*" >>"%s/calls.txt"\nexec "%s/protoc" "$@"\n' "$d" "$tc" >"$d/spy/protoc"
    chmod +x "$d/spy/protoc"
    for k in ${SCALE_CORES:-2 all}; do
      local jobs pin= tag="$n $k"
      if [ "$k" = 2 ]; then jobs=2 pin="taskset -c 0,1"; else jobs=$(nproc); fi
      local b
      for b in "$qg" $before; do
        printf '#!/bin/sh\nexec 2>>"%s/stderr.log"\nrm -rf "$1"\ncd "%s/package" && exec %s "%s" -index ../quaven.index -j %s -out "$1"\n' \
          "$d" "$d" "$pin" "$b" "$jobs" >"$d/cold-$([ "$b" = "$qg" ] && echo after || echo before).sh"
      done
      : >"$d/calls.txt"
      PATH=$d/spy:$real sh "$d/cold-after.sh" "$d/out" >/dev/null
      "$root/bench/floor.sh" "$d/calls.txt" "$jobs" "$d/floor" "$d/package" >"$d/floor.txt"
      printf '#!/bin/sh\nset -e\ncd "%s/package"\nnpx which protoc-gen-ts >/dev/null\nrm -rf "%s/floor"\nfor i in $(seq 1 %s); do mkdir -p "%s/floor/$i"; done\n%s xargs -P %s -L 1 "%s/protoc" <"%s/floor.txt"\n' \
        "$d" "$d" "$jobs" "$d" "$pin" "$jobs" "$tc" "$d" >"$d/floor.sh"
      (
        export PATH=$real
        "$run" -r "$r" -t "$tsv" "$tag floor" sh "$d/floor.sh" :: \
          "$tag cold" sh "$d/cold-after.sh" "$d/fresh"
        if [ -n "$before" ]; then
          "$run" -r "$r" -t "$tsv" "$tag before" sh "$d/cold-before.sh" "$d/old" :: \
            "$tag after" sh "$d/cold-after.sh" "$d/fresh"
        fi
      ) >>"$work/scale-runner.log" 2>&1
      awk -F'\t' -v t="$tag" -v n="$n" -v k="$k" -v files="$files" \
        -v runs="$(grep -c . "$d/calls.txt")" '
        { sec[$1] = $2 }
        END {
          printf "%s\t%s\t%s\t%d\t%.2f s / %.2f s = %.2f", n, files, k, runs,
            sec[t " cold"], sec[t " floor"], sec[t " cold"] / sec[t " floor"]
          if ((t " before") in sec)
            printf "\t%.2f s -> %.2f s", sec[t " before"], sec[t " after"]
          printf "\n"
        }' "$tsv" >>"$table"
    done
    rm -rf "$d"
  done
  {
    printf 'entries\tfiles\tcores\tprotoc runs\tcold / floor\tbefore -> after\n'
    cat "$table"
  } | column -t -s $'\t'
  local first last
  first=$(head -n1 "$table" | cut -f1) last=$(tail -n1 "$table" | cut -f1)
  awk -F'\t' -v a="$first" -v b="$last" '
    $1 == a { f0 = $2; split($5, w, " "); c0[$3] = w[1] }
    $1 == b { f1 = $2; split($5, w, " "); c1[$3] = w[1] }
    END { printf "  growth from %s to %s entries (files %.1fx):", a, b, f1 / f0
      for (k in c0) if (k in c1) printf " %s cores %.1fx", k, c1[k] / c0[k]
      printf "\n" }' "$table"
}

bench_scale() {
  local cache=$root/build/bench-scale list=$root/build/bench-scale/scale.list
  local r=${SCALE_ROUNDS:-3}
  scale_cache
  local total
  total=$(wc -l <"$list")
  local sizes=${SCALE_SIZES:-"100 500 $total"}
  local compilers=protoc
  grep -q -- '-compiler' <<<"$("$qg" -h 2>&1 || true)" && compilers="protoc builtin"
  echo "== 11. scale: google-proto-files 6.0.1, every schema with a service" \
    "that protoc 3.12.4 compiles with its imports ($total), indexes of the" \
    "first $sizes; $compilers; medians of $r rounds"
  # The leaf: the first entry that no other schema imports; the shared
  # edit: google/api/client.proto, imported by nearly every entry.
  local shared=google/api/client.proto
  : >"$work/scale-runner.log"
  : >"$work/scale-sys.txt"
  local table=$work/scale-table.txt
  : >"$table"
  local n
  for n in $sizes; do
    local d=$work/scale-$n
    scale_tree "$d" "$n"
    local leaf= i
    for i in $(seq 1 "$n"); do
      local f
      f=$(sed -n "${i}p" "$list")
      if [ "$(cat "$cache"/deps/*.d | grep -cxF "$f")" -eq 1 ]; then leaf=$f; break; fi
    done
    echo "$leaf" >"$d/leaf-entries.txt"
    : >"$d/shared-entries.txt"
    for i in $(seq 1 "$n"); do
      grep -qxF "$shared" "$cache/deps/$i.d" && sed -n "${i}p" "$list" >>"$d/shared-entries.txt"
    done
    local files
    files=$(cat $(seq 1 "$n" | sed "s|.*|$cache/deps/&.d|") | LC_ALL=C sort -u | wc -l)
    echo "  $n entries: $files files (well-known types aside), leaf edit $leaf," \
      "shared edit $shared (reaches $(wc -l <"$d/shared-entries.txt") entries)"
    : >"$work/scale-syscalls.tsv"
    : >"$tsv"
    local c k
    for c in $compilers; do
      for k in ${SCALE_CORES:-2 all}; do
        scale_steps "$d" "$d/package" ../quaven.index "$c" "$k" "$leaf" "$shared" \
          "$d/leaf-entries.txt" "$d/shared-entries.txt"
      done
    done
    # One line per compiler and cores: time (ratio to its floor) per step.
    for c in $compilers; do
      for k in ${SCALE_CORES:-2 all}; do
        local t="$c $k"
        awk -F'\t' -v t="$t" -v n="$n" -v files="$files" '
          { sec[$1] = $2; rss[$1] = $3 }
          function ms(x) { return x < 1 ? sprintf("%.0f ms", x * 1000) : sprintf("%.2f s", x) }
          END {
            printf "%s\t%s\t%s\t%s\t", n, files, t, ms(sec[t " unchanged"])
            split("cold leaf shared", steps, " ")
            for (i = 1; i <= 3; i++) {
              s = steps[i]
              printf "%s / %s = %.2f\t", ms(sec[t " " s]), ms(sec[t " " s " floor"]),
                sec[t " " s] / sec[t " " s " floor"]
            }
            printf "%.1f / %.1f MiB\n", rss[t " unchanged"] / 1024, rss[t " cold"] / 1024
          }' "$tsv" >>"$table"
      done
      awk -F'\t' -v c="$c" -v n="$n" '
        index($1, c " ") == 1 { split($1, w, " "); v[w[2]] = $2 }
        END { printf "%s entries\t%s\t%s / %s / %s / %s\n", n, c, v["cold"], v["unchanged"], v["leaf"], v["shared"] }' \
        "$work/scale-syscalls.tsv" >>"$work/scale-sys.txt"
    done
    rm -rf "$d"
  done
  {
    printf 'entries\tfiles\tcompiler cores\tunchanged\tcold / floor\tleaf edit / floor\tshared edit / floor\tpeak RSS unchanged / cold\n'
    cat "$table"
  } | column -t -s $'\t'
  echo "  syscalls per run, children included (cold / unchanged / leaf / shared):"
  column -t -s $'\t' "$work/scale-sys.txt" | sed 's/^/  /'
  rm -f "$work/scale-sys.txt"
  # Growth from the smallest to the largest index, each figure.
  local first last
  first=$(head -n1 "$table" | cut -f1) last=$(tail -n1 "$table" | cut -f1)
  echo "  growth from $first to $last entries (files $(awk -F'\t' -v a="$first" -v b="$last" \
    '$1 == a { f = $2 } $1 == b { l = $2 } END { printf "%.1fx", l / f }' "$table")):"
  awk -F'\t' -v a="$first" -v b="$last" '
    function sec(x) { split(x, w, " "); return w[2] == "ms" ? w[1] / 1000 : w[1] }
    { key = $3; if ($1 == a) { u0[key] = sec($4); split($5, c, " "); c0[key] = sec(c[1] " " c[2]);
        split($6, l, " "); l0[key] = sec(l[1] " " l[2]); split($7, s, " "); s0[key] = sec(s[1] " " s[2]) }
      if ($1 == b) { u1[key] = sec($4); split($5, c, " "); c1[key] = sec(c[1] " " c[2]);
        split($6, l, " "); l1[key] = sec(l[1] " " l[2]); split($7, s, " "); s1[key] = sec(s[1] " " s[2]) } }
    END { for (k in u0) if (k in u1)
      printf "    %-12s unchanged %.1fx, cold %.1fx, leaf edit %.1fx, shared edit %.1fx\n",
        k, u1[k] / u0[k], c1[k] / c0[k], l1[k] / l0[k], s1[k] / s0[k] }' "$table" | sort
}

for b in "${benches[@]}"; do
  case $b in
    overhead | hash | memory | deps | startup | parse | linking | compile | googleapis | bigschema | builtin | scale | unchanged)
      "bench_$b" ;;
    builtin-tree) bench_builtin_tree ;;
    scale-cold) bench_scale_cold ;;
    wasm) bench_wasm ;;
    *) echo "unknown benchmark: $b" >&2; exit 2 ;;
  esac
done
