#!/usr/bin/env bash
# Fetches protobuf's own test schemas once into BUILD_DIR/protobuf-schemas/
# and prints the directory they are named from (google/protobuf/...):
#   protobuf-schemas.sh BUILD_DIR bullseye|bookworm
# They come from the protobuf source package of that Debian release
# (bullseye: 3.12.4, the toolchain's own version; bookworm: 3.21.12), by
# name, through a private apt configuration (deb-src of the archive the
# machine already uses, the system's sources and lists untouched). The
# original tarball is checked against the signed Sources index, and only
# its schemas under src/google/protobuf/ are unpacked: no source code.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: protobuf-schemas.sh BUILD_DIR bullseye|bookworm" >&2; exit 2; }
suite=$2
case $suite in bullseye|bookworm) ;; *) echo "protobuf-schemas: unknown release $suite" >&2; exit 2 ;; esac
mkdir -p "$1/protobuf-schemas"
dir=$(cd "$1/protobuf-schemas" && pwd)/$suite

say() { echo "protobuf-schemas: $*" >&2; }
die() { say "$*"; exit 1; }

# One fetch at a time per release (tests that need it run in parallel); a
# second waits, then finds it done.
exec 9>>"$dir.lock"
flock 9
if [ -d "$dir/google/protobuf" ]; then
  echo "$dir"
  exit 0
fi

work=$dir.work
rm -rf "$work" "$dir.new"
mkdir -p "$work/src"
. "$(dirname "$0")/../../scripts/private-apt.sh"
private_apt "$suite" "$work/apt" deb-src

# The original tarball and its checksum from the signed index. Only the
# tarball is needed (Debian's patches touch no schema), so a package file
# the archive fails to serve (some mirrors lose an old .dsc) is no error
# as long as the tarball arrived and matches.
index=$(apt-cache "${apt_opts[@]}" showsrc protobuf)
version=$(sed -n 's/^Version: //p' <<<"$index" | head -n1)
orig=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(protobuf_[^ ]*\.orig\.tar\.[a-z0-9]*\)$/\1 \2/p' <<<"$index" | head -n1)
[ -n "$version" ] && [ -n "$orig" ] || die "no protobuf source package in $suite"
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "protobuf=$version" >/dev/null 2>&1) || true
tarball=$work/src/${orig#* }
[ -f "$tarball" ] || die "protobuf $version: ${orig#* } was not downloaded"
(cd "$work/src" && echo "${orig% *}  ${orig#* }" | sha256sum --quiet -c -) ||
  die "protobuf $version: ${orig#* } does not match the signed index"

mkdir -p "$dir.new"
tar -xf "$tarball" -C "$dir.new" --strip-components=2 --wildcards --no-wildcards-match-slash \
  '*/src/google/protobuf/*.proto' '*/src/google/protobuf/*/*.proto' \
  '*/src/google/protobuf/*/*/*.proto' '*/src/google/protobuf/*/*/*/*.proto'
[ -f "$dir.new/google/protobuf/unittest.proto" ] || die "protobuf $version: no google/protobuf/unittest.proto in ${orig#* }"
echo "$version" >"$dir.new/.version"
rm -rf "$work"
mv "$dir.new" "$dir"
echo "$dir"
