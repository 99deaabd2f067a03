#!/usr/bin/env bash
# The generator built for WASI (scripts/wasi-build.sh) against the native
# binary in builtin mode: each scenario runs once with either, in the same
# directory (so that host paths in -dep output and panic lines are the
# same), and every step's stdout, stderr and exit status and every file
# left behind must be the same bytes. The state files aside: they hold
# the stamps of the files each run wrote and the build's identity; that
# the module reads its own back shows in the unchanged reruns.
# Scenarios: the example from its directory (cold, unchanged, an edit,
# -j 1, -dep, -inputs and -depfile) and from / with absolute paths; the
# googleapis tree of the benchmarks (google-proto-files, as the
# differential tier fetches it), cold and unchanged; every service schema
# of the same package; a schema error, a
# missing import, a missing index, a bad option. -compiler protoc has only
# the module's side: one line on stderr, status 2, nothing written.
# Usage: tests/wasm/run.sh [BUILDDIR]   (default build-wasm; the native
#        binary is $QUAVEN_NATIVE, default build/quavengen, and the
#        schemas are fetched into $QUAVEN_CORPUS_BUILD/corpus, default
#        build/corpus)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

say() { echo "wasm: $*" >&2; }
die() { say "FAIL: $*"; exit 1; }

native=${QUAVEN_NATIVE:-$repo/build/quavengen}
[ -x "$native" ] || die "no native binary at $native (scripts/build.sh build)"
mkdir -p "${1:-build-wasm}"
build=$(cd "${1:-build-wasm}" && pwd)
start=$SECONDS
scripts/wasi-build.sh "$build"
wasm=$build/quavengen.wasm
# The googleapis schemas where the differential tier keeps them.
corpus=$(tests/emit/corpus.sh "${QUAVEN_CORPUS_BUILD:-$repo/build}")
built=$SECONDS
node=$(command -v node)

work=$(mktemp -d)
trap '[ -n "${QUAVEN_KEEP:-}" ] || rm -rf "$work"' EXIT

# Runs the step's arguments with $impl in directory $1, keeping its
# stdout, stderr and status as the scenario's next step. Both get the same
# small environment, with a home of their own for each scenario (so each
# makes its state key); the native binary is shown the module's path as
# its name, which the usage text prints.
# The example as the repository has it, without what a run of
# scripts/run-example.sh generated into it.
copy_example() {
  cp -r examples/chat "$1"
  rm -rf "$1/gen"
}

steps=0
step() {
  local dir=$1
  shift
  steps=$((steps + 1))
  local at=$res/steps/$steps
  set +e
  if [ "$impl" = native ]; then
    (cd "$dir" && exec env -i HOME="$home" PATH=/usr/bin:/bin PWD="$dir" \
      bash -c 'name=$1; shift; exec -a "$name" "$@"' - "$wasm" "$native" "$@")
  else
    (cd "$dir" && exec env -i HOME="$home" PATH=/usr/bin:/bin "$node" "$repo/scripts/wasi-run.mjs" "$wasm" "$@")
  fi >"$at.out" 2>"$at.err"
  echo $? >"$at.rc"
  set -e
  printf '%q ' "$dir" "$@" >"$at.cmd"
}

# The scenarios, each from a fresh copy of its sources at $s.
scenario_example_relative() {
  copy_example "$s/chat"
  local args=(-index quaven.index -out gen -compiler builtin -inputs inputs.json -depfile gen.d -explain)
  step "$s/chat" "${args[@]}"
  step "$s/chat" "${args[@]}"
  printf 'message Extra { string note = 1; }\n' >>"$s/chat/proto/common/user.proto"
  step "$s/chat" "${args[@]}"
  step "$s/chat" "${args[@]}" -j 1
  step "$s/chat" -dep -index quaven.index
  step "$s/chat/proto" -dep -index ../quaven.index -compiler builtin
}
scenario_example_absolute() {
  copy_example "$s/chat"
  local args=(-index "$s/chat/quaven.index" -out "$s/out" -compiler builtin -inputs "$s/inputs.json")
  step / "${args[@]}"
  step / "${args[@]}"
  step / "${args[@]}" -force
  step / -dep -index "$s/chat/quaven.index"
}
scenario_googleapis() {
  mkdir -p "$s/bin"
  cp -r "$corpus" "$s/package"
  echo app >"$s/bin/app"
  grep -v '^#' bench/googleapis.list | awk -F/ '
    BEGIN { printf "{\"name\":\"googleapis\",\"protos\":[\n" }
    { printf "%s{\"path\":\"package/%s\",\"lib\":\"%s\",\"permissions\":[\"net\"]}",
        (NR > 1 ? ",\n" : ""), $0, $3 }
    END { printf "\n],\"implementors\":{\"app\":\"bin/app\"}}\n" }' >"$s/quaven.index"
  local args=(-index ../quaven.index -out ../gen -compiler builtin -inputs ../inputs.json -explain)
  step "$s/package" "${args[@]}"
  step "$s/package" "${args[@]}"
  step "$s" -dep -index quaven.index
}
# Every service schema of the package: the module's memory grows to some
# 400 MiB, where node's collector failed while it marked incrementally.
scenario_google_services() {
  mkdir -p "$s/bin"
  cp -r "$corpus" "$s/package"
  echo app >"$s/bin/app"
  (cd "$s/package" && grep -rl --include='*.proto' '^service ' google |
    grep -v '^google/protobuf/' | LC_ALL=C sort) | awk '
    BEGIN { printf "{\"name\":\"tree\",\"protos\":[\n" }
    { lib = $0; sub(/\.proto$/, "", lib); gsub(/\//, "-", lib)
      printf "%s{\"path\":\"package/%s\",\"lib\":\"%s\",\"permissions\":[\"net\"]}",
        (NR > 1 ? ",\n" : ""), $0, lib }
    END { printf "\n],\"implementors\":{\"app\":\"bin/app\"}}\n" }' >"$s/quaven.index"
  step "$s/package" -index ../quaven.index -out ../gen -compiler builtin
}
scenario_errors() {
  copy_example "$s/chat"
  copy_example "$s/bad"
  printf 'message Bad { Missing m = 1; int32 n = 1; }\n' >>"$s/bad/proto/Chat.proto"
  step "$s/bad" -index quaven.index -out gen -compiler builtin
  sed -i 's|^import "common/user.proto";|import "common/nowhere.proto";|' "$s/chat/proto/Chat.proto"
  grep -q nowhere "$s/chat/proto/Chat.proto" || die "the missing-import case has no import to break"
  step "$s/chat" -index quaven.index -out gen -compiler builtin
  step "$s/chat" -index none.index -out gen -compiler builtin
  step "$s" -index "$s/none/quaven.index" -out "$s/gen" -compiler builtin
  step "$s/chat" -nosuch -compiler builtin
  step "$s/chat" -j x -compiler builtin
}

scenarios=(example_relative example_absolute googleapis google_services errors)
for sc in "${scenarios[@]}"; do
  for impl in native wasm; do
    s=$work/run
    res=$work/$sc-$impl
    home=$work/home-$sc-$impl
    rm -rf "$s" "$res"
    mkdir -p "$s" "$res/steps" "$home"
    steps=0
    "scenario_$sc"
    # What the runs left, the state files aside (checked to be there).
    states=$(find "$s" -name .quavengen-state | wc -l)
    echo "$states" >"$res/states"
    find "$s" -name .quavengen-state -delete
    mv "$s" "$res/tree"
  done
  diff -r "$work/$sc-native" "$work/$sc-wasm" >"$work/diff" ||
    { head -n 40 "$work/diff" >&2; die "$sc: the module's runs differ from the native binary's"; }
  if [ "$sc" != errors ]; then
    [ "$(cat "$work/$sc-native/states")" -gt 0 ] || die "$sc: no run left a state file"
    [ "$(stat -c %s "$work/home-$sc-wasm/.cache/quavengen/state-key")" = \
      "$(stat -c %s "$work/home-$sc-native/.cache/quavengen/state-key")" ] ||
      die "$sc: the module made no state key as the native binary does"
    [ "$(stat -c %a "$work/home-$sc-wasm/.cache/quavengen/state-key")" = 600 ] ||
      die "$sc: the module's state key can be read by others"
  fi
  say "$sc: $steps steps and $(find "$work/$sc-wasm/tree" -type f | wc -l) files byte-identical"
  # Some 1.5 GB, not looked at again.
  [ "$sc" != google_services ] || rm -rf "$work/$sc-native" "$work/$sc-wasm"
done

# The scenarios must have been what they say: a cold run that wrote, an
# unchanged one that compiled nothing, failures that failed.
ex=$work/example_relative-wasm/steps
explained() { grep -c '^quavengen explain: ' "$1" || true; }
[ "$(cat "$ex/1.rc")" = 0 ] && [ "$(explained "$ex/1.err")" = 2 ] || die "the example's cold run did not compile both libraries"
[ "$(cat "$ex/2.rc")" = 0 ] && [ "$(explained "$ex/2.err")" = 0 ] || die "the example's unchanged rerun compiled something"
[ "$(explained "$ex/3.err")" -gt 0 ] || die "the edit compiled nothing again"
g=$work/googleapis-wasm/steps
[ "$(explained "$g/1.err")" -gt 20 ] && [ "$(explained "$g/2.err")" = 0 ] ||
  die "googleapis: not a cold run and then an unchanged one"
[ -s "$ex/5.out" ] || die "-dep printed nothing"
[ -s "$work/googleapis-wasm/tree/inputs.json" ] || die "googleapis: no -inputs file"
for n in 1 2 3 4 5 6; do
  [ "$(cat "$work/errors-wasm/steps/$n.rc")" != 0 ] || die "error case $n did not fail"
done

# protoc mode: the module has no protoc and says so in one line.
impl=wasm res=$work/protoc steps=0 home=$work/home-protoc
mkdir -p "$res/steps" "$work/run" "$home"
copy_example "$work/run/chat"
step "$work/run/chat" -index quaven.index -out gen -compiler protoc
step "$work/run/chat" -index quaven.index -out gen
want="panic: -compiler protoc: needs a native build; this is the WebAssembly build, which has only -compiler builtin"
for n in 1 2; do
  [ "$(cat "$res/steps/$n.rc")" = 2 ] || die "protoc mode: status $(cat "$res/steps/$n.rc"), not 2"
  [ ! -s "$res/steps/$n.out" ] || die "protoc mode wrote to stdout"
  [ "$(cat "$res/steps/$n.err")" = "$want" ] && [ "$(wc -l <"$res/steps/$n.err")" = 1 ] ||
    { cat "$res/steps/$n.err" >&2; die "protoc mode: not the one line"; }
done
[ ! -e "$work/run/chat/gen" ] || die "protoc mode wrote files"

say "every run of the module as the native binary's (build $((built - start)) s, runs $((SECONDS - built)) s)"
