#!/usr/bin/env bash
# Makes DIR the library tree of a cross build for Debian architecture ARCH:
# the -dev packages of the libraries quavengen links (and GoogleTest's, for
# the unit tests) with their runtime packages, from this machine's Debian
# release, downloaded by name and unpacked with dpkg -x. A private apt
# configuration fetches them: the system's sources, lists, caches and
# architectures stay untouched, and signatures are checked against
# Debian's archive keys. Quick and silent when DIR already holds that set.
# Usage: scripts/cross-sysroot.sh ARCH DIR   (e.g. arm64 build-npm-arm64/sysroot)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/cross-sysroot.sh ARCH DIR" >&2; exit 2; }
arch=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)

say() { echo "cross-sysroot: $*" >&2; }
die() { say "$*"; exit 1; }

debs=(
  libprotobuf-dev libprotobuf32 libprotobuf-lite32 libprotoc-dev libprotoc32
  libssl-dev libssl3 libutf8proc-dev libutf8proc2 zlib1g-dev zlib1g
  libgtest-dev
)

# The cross compiler's C library comes from this release, so the
# libraries must too.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || die "no VERSION_CODENAME in /etc/os-release"
stamp="$suite $arch ${debs[*]}"
[ "$(cat "$dir/.quaven-sysroot" 2>/dev/null)" = "$stamp" ] && exit 0

start=$SECONDS
apt_dir=$dir.apt
rm -rf "$dir.new"
trap 'rm -rf "$apt_dir"' EXIT
. "$(dirname "$0")/private-apt.sh"
private_apt "$suite" "$apt_dir" "deb [arch=$arch]" -o APT::Architecture="$arch" -o APT::Architectures="$arch"
mkdir -p "$apt_dir/debs"
(cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" -qq download "${debs[@]}")

# Unpacked beside DIR and moved into place at the end, so that an
# interrupted run never leaves a tree that looks complete.
mkdir -p "$dir.new"
for p in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$p" "$dir.new"; done
echo "$stamp" >"$dir.new/.quaven-sysroot"
rm -rf "$dir"
mv "$dir.new" "$dir"
say "$arch libraries of $suite in $dir ($((SECONDS - start)) s)"
