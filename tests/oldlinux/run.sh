#!/usr/bin/env bash
# Runs the packed binary on an older Linux: a Debian 11 (bullseye, glibc
# 2.31) root made with debootstrap from the Debian archive this machine
# uses, with bullseye's own protoc 3.12.4. Inside it the binary prints its
# version, lists the example's inputs (-dep) and generates the example with
# the real protoc and protoc-gen-ts.
#
# Usage: tests/oldlinux/run.sh [PACKDIR]
#   PACKDIR holds the output of scripts/npm-pack.sh; without it the packages
#   are packed into a temporary directory first.
# The root is kept in $QUAVEN_CI_CACHE (default /var/cache/quavengen-ci) and
# reused while its package set is unchanged. Needs root. Skips (exit 0)
# only when debootstrap can't reach the archive.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

say() { echo "oldlinux: $*" >&2; }
die() { say "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap and chroot)"
scripts/apt-install.sh debootstrap

version=$(sed -n 's/^project(quavengen VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
rootfs=
cleanup() {
  [ -n "$rootfs" ] && rm -rf "$rootfs/quaven-test"
  rm -rf "$work"
}
trap cleanup EXIT

packdir=${1:-}
if [ -z "$packdir" ]; then
  packdir=$work/pack
  scripts/npm-pack.sh "$packdir"
fi
tgz=$packdir/quavengen-linux-x64-$version.tgz
[ -f "$tgz" ] || die "no $tgz (run scripts/npm-pack.sh $packdir)"
tar -C "$work" -xzf "$tgz" package/bin/quavengen
bin=$work/package/bin/quavengen

# The archive the machine already uses (the same rule as the toolchain's).
mirror=$(
  { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    true; } | grep -E '^https?://[^/]+/(.*/)?debian/?$' | sed -n '1s:/*$::p'
)
[ -n "$mirror" ] || die "no Debian archive in this machine's apt sources"

cache=${QUAVEN_CI_CACHE:-/var/cache/quavengen-ci}
packages=protobuf-compiler,libprotobuf-dev,ca-certificates
rootfs=$cache/bullseye-amd64
stamp="bullseye minbase $packages"
if [ "$(cat "$rootfs/.quaven-root" 2>/dev/null)" != "$stamp" ]; then
  say "making a Debian 11 root in $rootfs (once; later runs reuse it)"
  rm -rf "$rootfs"
  mkdir -p "$cache"
  start=$SECONDS
  if ! debootstrap --variant=minbase --include="$packages" \
      --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
      bullseye "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1; then
    if grep -qiE 'Failed getting release file|Couldn.t download|Temporary failure|Could not resolve|Connection (refused|timed out)' "$work/debootstrap.log"; then
      tail -n 5 "$work/debootstrap.log" >&2
      rm -rf "$rootfs"
      say "SKIP: debootstrap cannot reach $mirror for bullseye"
      exit 0
    fi
    tail -n 20 "$work/debootstrap.log" >&2
    rm -rf "$rootfs"
    die "debootstrap failed"
  fi
  echo "$stamp" >"$rootfs/.quaven-root"
  say "root made in $((SECONDS - start)) s"
fi

# What the example's generation needs beside protoc: node and npx (for the
# plugin lookup) and the protoc-gen-ts plugin with its runtime, all copied
# from this machine; the generator itself is only the packed binary.
t=$rootfs/quaven-test
rm -rf "$t"
mkdir -p "$t/bin" "$t/node/bin" "$t/node/lib/node_modules"
install -m 755 "$bin" "$t/bin/quavengen"
node_bin=$(readlink -f "$(command -v node)")
npm_dir=$(cd "$(dirname "$(readlink -f "$(command -v npm)")")/.." && pwd)
cp "$node_bin" "$t/node/bin/node"
cp -a "$npm_dir" "$t/node/lib/node_modules/npm"
ln -s ../lib/node_modules/npm/bin/npx-cli.js "$t/node/bin/npx"
# npx runs a command that no package provides from npm's global bin
# directory, which is node's own: /usr/bin on most systems, with which(1).
ln -s /usr/bin/which "$t/node/bin/which"
cp -a examples/chat "$t/chat"
rm -rf "$t/chat/gen"
[ -d node_modules/ts-protoc-gen ] || scripts/toolchain.sh
mkdir -p "$t/chat/node_modules/.bin"
for p in ts-protoc-gen google-protobuf @improbable-eng/grpc-web; do
  mkdir -p "$t/chat/node_modules/$(dirname "$p")"
  cp -a "node_modules/$p" "$t/chat/node_modules/$p"
done
ln -s ../ts-protoc-gen/bin/protoc-gen-ts "$t/chat/node_modules/.bin/protoc-gen-ts"

# Runs a command inside the root, in the example's directory, with the
# root's own protoc first on PATH; /proc is mounted for that run only.
inside() {
  unshare --mount --pid --fork --mount-proc="$rootfs/proc" \
    chroot "$rootfs" /usr/bin/env -i HOME=/quaven-test PATH=/quaven-test/bin:/usr/bin:/bin:/quaven-test/node/bin \
    npm_config_cache=/quaven-test/npm-cache npm_config_offline=true \
    /bin/sh -c 'cd /quaven-test/chat && exec "$@"' sh "$@"
}

glibc=$(inside ldd --version | sed -n '1s/.* //p')
say "root: Debian $(cat "$rootfs/etc/debian_version"), glibc $glibc, $(inside protoc --version)"
[ "$glibc" = "2.31" ] || die "the root has glibc $glibc, not 2.31"

got=$(inside quavengen -version) || die "the packed binary does not run on Debian 11"
[ "$got" = "quavengen $version" ] || die "-version printed \"$got\""
deps=$(inside quavengen -dep) || die "-dep failed"
want='["/quaven-test/chat/proto/Chat.proto","/quaven-test/chat/proto/common/user.proto","/quaven-test/chat/bin/chat-app"]'
[ "$deps" = "$want" ] || die "-dep printed $deps, wanted $want"
inside quavengen -index quaven.index -out gen >"$work/gen.log" 2>&1 || { cat "$work/gen.log" >&2; die "generation failed"; }

# protoc's own output and ours, both present and well-formed.
for f in lib/zdialapp.js lib/chat/index.js lib/chat/Chat_pb.js lib/chat/Chat_pb_service.js lib/chat/common/index.js lib/chat/common/user_pb.js; do
  [ -s "$t/chat/gen/$f" ] || { find "$t/chat/gen" -type f >&2; die "gen/$f is missing"; }
  node --check "$t/chat/gen/$f" || die "gen/$f is not valid JavaScript"
done
grep -q 'google-protobuf' "$t/chat/gen/lib/chat/Chat_pb.js" || die "Chat_pb.js was not written by protoc's JavaScript generator"
say "PASS: quavengen $version generated the example on Debian $(cat "$rootfs/etc/debian_version") (glibc $glibc)"
