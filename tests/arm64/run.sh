#!/usr/bin/env bash
# The aarch64 build under qemu-aarch64-static, named explicitly (binfmt need
# not be registered), so only the generator is emulated and the x86-64
# protoc it starts runs natively:
#   - the unit tier, cross-built into build-arm64 and run by CTest under qemu;
#   - the packed linux-arm64 binary beside the packed linux-x64 one on the
#     example, one after the other in the same directory: -version, -dep, a
#     cold and a warm generation with the real protoc and protoc-gen-ts,
#     another one with absolute loader paths and one compiler at a time, a
#     missing index and a bad option. Standard output, standard error, exit
#     status and every generated file must be the same bytes;
#   - both binaries in a root with no C library in it (as root only).
#
# Usage: tests/arm64/run.sh [PACKDIR]
#   PACKDIR holds the output of scripts/npm-pack.sh; without it the packages
#   are packed into a temporary directory first.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

say() { echo "arm64: $*" >&2; }
die() { say "FAIL: $*"; exit 1; }

scripts/apt-install.sh g++-aarch64-linux-gnu qemu-user-static
version=$(sed -n 's/^project(quavengen VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
ex=
trap 'rm -rf "$work" ${ex:+"$ex"}' EXIT

# The unit tier. Fully static, so that qemu needs no aarch64 loader.
start=$SECONDS
build=${QUAVEN_ARM64_BUILD_DIR:-build-arm64}
mkdir -p "$build"
build=$(cd "$build" && pwd)
scripts/cross-sysroot.sh arm64 "$build/sysroot"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake" \
  -DQUAVEN_SYSROOT="$build/sysroot" -DQUAVEN_FULLY_STATIC=ON >"$work/build.log" 2>&1 &&
  cmake --build "$build" -j"$(nproc)" --target quaven_unit_tests >>"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; die "the cross build failed"; }
built=$SECONDS
ctest --test-dir "$build" -L unit -j"$(nproc)" --output-on-failure >"$work/ctest.log" 2>&1 ||
  { cat "$work/ctest.log" >&2; die "unit tests under qemu"; }
say "unit tier under qemu: $(grep -o '[0-9]*% tests passed.*' "$work/ctest.log" || tail -n 1 "$work/ctest.log") (cross build $((built - start)) s, tests $((SECONDS - built)) s)"

packdir=${1:-}
if [ -z "$packdir" ]; then
  packdir=$work/pack
  scripts/npm-pack.sh "$packdir"
fi
for a in x64 arm64; do
  tgz=$packdir/quavengen-linux-$a-$version.tgz
  [ -f "$tgz" ] || die "no $tgz (run scripts/npm-pack.sh $packdir)"
  mkdir -p "$work/pkg-$a"
  tar -C "$work/pkg-$a" -xzf "$tgz" package/bin/quavengen
done
arm=$work/pkg-arm64/package/bin/quavengen
readelf -h "$arm" | grep -q 'Machine:[[:space:]]*AArch64$' || die "the linux-arm64 package's binary is not for AArch64"
! readelf -l "$arm" | grep -q 'Requesting program interpreter' || die "the linux-arm64 package's binary is not static"

[ -x .toolchain/bin/protoc ] && [ -d node_modules/ts-protoc-gen ] || scripts/toolchain.sh
# Inside the checkout, so that npx finds protoc-gen-ts in its node_modules.
mkdir -p build
ex=$(mktemp -d "$repo/build/arm64-example.XXXXXX")

# The runs, one per line: the arguments after the binary.
runs=(
  '-version'
  '-dep'
  '-index quaven.index -out gen'
  '-index quaven.index -out gen'
  '-rel=false -j 1 -out gen-abs'
  '-index missing.index -out gen'
  '-j 0'
)
# run_all NAME BINARY [EMULATOR...]: every run of BINARY, in a fresh copy
# of the example; transcripts and trees go to $work/NAME. Both binaries run
# from the same path, which the usage text names.
run_all() {
  local name=$1 i=0 args
  install -D -m 755 "$2" "$work/bin/quavengen"
  shift 2
  set -- "$@" "$work/bin/quavengen"
  mkdir "$work/$name"
  rm -rf "$ex" && mkdir "$ex"
  cp -a examples/chat/. "$ex/"
  rm -rf "$ex/gen"
  for args in "${runs[@]}"; do
    i=$((i + 1))
    # shellcheck disable=SC2086 # one run's arguments, split on purpose
    (cd "$ex" && PATH="$repo/.toolchain/bin:$PATH" "$@" $args) >"$work/$name/$i.out" 2>"$work/$name/$i.err" &&
      echo 0 >"$work/$name/$i.status" || echo $? >"$work/$name/$i.status"
  done
  mv "$ex/gen" "$ex/gen-abs" "$work/$name/"
}
start=$SECONDS
run_all x64 "$work/pkg-x64/package/bin/quavengen"
x64_time=$((SECONDS - start))
run_all arm64 "$arm" qemu-aarch64-static
say "example: x64 $x64_time s, arm64 under qemu $((SECONDS - start - x64_time)) s"

# The runs did their work (the comparison alone would pass if both failed
# alike).
for c in '1 0' '2 0' '3 0' '4 0' '5 0' '6 2' '7 2'; do
  set -- $c
  [ "$(cat "$work/x64/$1.status")" = "$2" ] || { cat "$work/x64/$1.err" >&2; die "x64 run $1 (${runs[$1 - 1]}) exited $(cat "$work/x64/$1.status"), not $2"; }
done
[ "$(cat "$work/x64/1.out")" = "quavengen $version" ] || die "-version printed $(cat "$work/x64/1.out")"
grep -q 'google-protobuf' "$work/x64/gen/lib/chat/Chat_pb.js" || die "Chat_pb.js was not written by protoc's JavaScript generator"
[ -s "$work/x64/gen-abs/lib/zdialapp.js" ] || die "the -rel=false run wrote no zdialapp.js"

# The state file records this machine's file stamps (inodes, times), which
# differ between any two runs; every other byte must match.
if ! diff -r --exclude=.quavengen-state "$work/x64" "$work/arm64" >"$work/diff" 2>&1; then
  head -n 40 "$work/diff" >&2
  die "the arm64 binary's output differs from the x64 binary's"
fi
# Static means static: in a root that holds nothing but the binary (and
# qemu, itself static) and the example, with no C library at all, as on a
# musl system, both still run. chroot needs root.
if [ "$(id -u)" -eq 0 ]; then
  bare=$work/bare
  mkdir -p "$bare/ex"
  cp -a examples/chat/. "$bare/ex/"
  install -m 755 "$work/pkg-x64/package/bin/quavengen" "$bare/quavengen-x64"
  install -m 755 "$arm" "$bare/quavengen-arm64"
  install -m 755 "$(command -v qemu-aarch64-static)" "$bare/qemu-aarch64-static"
  want="quavengen $version"'
["/ex/proto/Chat.proto","/ex/proto/common/user.proto","/ex/bin/chat-app"]'
  for cmd in /quavengen-x64 '/qemu-aarch64-static /quavengen-arm64'; do
    # shellcheck disable=SC2086 # the emulator and the binary
    got=$(chroot "$bare" $cmd -version && chroot "$bare" $cmd -index /ex/quaven.index -dep) ||
      die "$cmd does not run in an empty root"
    [ "$got" = "$want" ] || die "$cmd in an empty root printed: $got"
  done
  say "both binaries run in a root without a C library"
else
  say "not root: the run in an empty root is left out"
fi

files=$(find "$work/arm64/gen" "$work/arm64/gen-abs" -type f ! -name .quavengen-state | wc -l)
say "PASS: quavengen $version for aarch64 under qemu: ${#runs[@]} runs, $files generated files, the same bytes as on x86-64"
