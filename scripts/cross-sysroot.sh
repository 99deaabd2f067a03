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

# The Debian archive the machine already uses: the first URI of its
# sources whose path is .../debian (not the security archive).
mirror=$(
  { for f in /etc/apt/sources.list.d/*.sources; do
      [ -r "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
    done
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    true; } 2>/dev/null | grep -E '^https?://[^/]+/(.*/)?debian/?$' | sed -n '1s:/*$::p'
)
[ -n "$mirror" ] || die "no Debian archive in this machine's apt sources"
keyrings=$(ls /usr/share/keyrings/debian-archive-$suite-automatic.gpg \
              /usr/share/keyrings/debian-archive-$suite-stable.gpg 2>/dev/null | paste -sd, -)
[ -n "$keyrings" ] || die "no $suite archive keys in /usr/share/keyrings (package debian-archive-keyring)"

start=$SECONDS
apt_dir=$dir.apt
rm -rf "$apt_dir" "$dir.new"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
trap 'rm -rf "$apt_dir"' EXIT
echo "deb [arch=$arch signed-by=$keyrings] $mirror $suite main" >"$apt_dir/sources.list"
: >"$apt_dir/status"
apt_opts=(
  -o APT::Architecture="$arch"
  -o APT::Architectures="$arch"
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status="$apt_dir/status"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::Archives="$apt_dir/cache/archives"
)
# As root apt would drop to its sandbox user, which cannot write here.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update
(cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" -qq download "${debs[@]}")

# Unpacked beside DIR and moved into place at the end, so that an
# interrupted run never leaves a tree that looks complete.
mkdir -p "$dir.new"
for p in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$p" "$dir.new"; done
echo "$stamp" >"$dir.new/.quaven-sysroot"
rm -rf "$dir"
mv "$dir.new" "$dir"
say "$arch libraries of $suite in $dir ($((SECONDS - start)) s)"
