#!/usr/bin/env bash
# Installs a protoc that still has the JavaScript generator into DIR:
# Debian's protoc 3.12.4 from the previous release (the current one dropped
# --js_out), downloaded from the Debian archive the machine already uses,
# signatures checked against Debian's archive keys, unpacked into DIR and
# run through DIR/bin/protoc; nothing is installed system-wide. Quick and
# silent when DIR already holds it.
# Usage: install-protoc.sh DIR [NAME]   (NAME prefixes the messages)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: install-protoc.sh DIR [NAME]" >&2; exit 2; }
tc=$1
name=${2:-install-protoc}

protobuf_version=3.12.4-1+deb11u1
protobuf_suite=bullseye
protobuf_debs=(protobuf-compiler libprotoc23 libprotobuf23 libprotobuf-dev)

say() { echo "$name: $*" >&2; }
die() { say "$*"; exit 1; }

# Without a Debian archive there is nothing to download from; these are
# what works instead.
no_archive() {
  die "$1, so protoc $protobuf_version cannot be installed from it. quavengen needs a protoc that writes JavaScript: put protoc 3.20.x or older (--js_out built in) first on PATH, or protoc 21.0 or later together with protoc-gen-js (3.21 or later) on PATH"
}

# Runs "$@" and reports how long it took.
timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  say "$what took $((SECONDS - start)) s"
}

# The Debian archive the machine already uses: the first "deb" URI of the
# system's sources whose path is .../debian (not the security archive).
debian_mirror() {
  local f
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -r "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -r "$f" ] && sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' "$f"
    done
    true
  } 2>/dev/null | grep -E '^https?://[^/]+/(.*/)?debian/?$' | sed -n '1s:/*$::p'
}

# A protoc run that must write JavaScript: proves the unpacked compiler, its
# libraries and its built-in include directory work together.
protoc_writes_js() {
  local t rc=0
  t=$(mktemp -d)
  printf 'syntax = "proto3";\nimport "google/protobuf/timestamp.proto";\nmessage Ping { google.protobuf.Timestamp at = 1; }\n' >"$t/ping.proto"
  "$tc/bin/protoc" -I="$t" --js_out=import_style=commonjs,binary:"$t" "$t/ping.proto" 2>"$t/err" &&
    grep -q 'google-protobuf/google/protobuf/timestamp_pb' "$t/ping_pb.js" || rc=1
  [ $rc -eq 0 ] || cat "$t/err" >&2
  rm -rf "$t"
  return $rc
}

install_protoc() {
  local mirror apt_dir stage keyrings
  command -v apt-get >/dev/null && command -v dpkg >/dev/null ||
    no_archive "this system has no apt-get and dpkg (not Debian or a derivative)"
  mirror=$(debian_mirror || true)
  [ -n "$mirror" ] || no_archive "no Debian archive is configured in this system's apt sources"
  keyrings=$(ls /usr/share/keyrings/debian-archive-$protobuf_suite-automatic.gpg \
                /usr/share/keyrings/debian-archive-$protobuf_suite-stable.gpg 2>/dev/null | paste -sd, -)
  [ -n "$keyrings" ] || die "no $protobuf_suite archive keys in /usr/share/keyrings (package debian-archive-keyring)"

  # A private apt configuration: the system's sources, lists and caches stay
  # untouched; signatures are still checked against Debian's archive keys.
  apt_dir=$tc/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
  echo "deb [signed-by=$keyrings] $mirror $protobuf_suite main" >"$apt_dir/sources.list"
  local apt_opts=(
    -o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o Dir::Cache::Archives="$apt_dir/cache/archives"
  )
  # As root apt would drop to its sandbox user, which cannot write here.
  [ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" -qq update
  local specs=() p
  for p in "${protobuf_debs[@]}"; do specs+=("$p=$protobuf_version"); done
  (cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" -qq download "${specs[@]}")

  # Unpack beside the final place and switch over at the end, so that an
  # interrupted run never leaves a half toolchain that looks complete.
  stage=$tc/protobuf.new
  rm -rf "$stage"
  mkdir -p "$stage"
  for p in "$apt_dir"/debs/*.deb; do dpkg -x "$p" "$stage"; done
  [ -x "$stage/usr/bin/protoc" ] || die "protoc missing from the unpacked packages"
  rm -rf "$tc/protobuf"
  mv "$stage" "$tc/protobuf"
  rm -rf "$apt_dir"

  # protoc finds the well-known schemas in ../include beside its own binary,
  # which libprotobuf-dev put there; only the libraries need a path.
  local libdir
  libdir=$(cd "$tc/protobuf" && dirname "$(ls usr/lib/*/libprotoc.so.23 | head -n1)")
  mkdir -p "$tc/bin"
  cat >"$tc/bin/protoc.new" <<EOS
#!/bin/sh
# protoc $protobuf_version with its own libraries.
tc=\$(cd "\$(dirname "\$0")/.." && pwd)
LD_LIBRARY_PATH="\$tc/protobuf/$libdir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" exec "\$tc/protobuf/usr/bin/protoc" "\$@"
EOS
  chmod 755 "$tc/bin/protoc.new"
  mv "$tc/bin/protoc.new" "$tc/bin/protoc"
}

want="libprotoc ${protobuf_version%%-*}"
# What it makes is writable by this user alone, whatever the umask: the
# plugins refuse a toolchain that others can change.
umask 022
[ ! -L "$tc" ] || die "$tc is a symbolic link"
mkdir -p "$tc"
# One install at a time per directory; a second run waits, then finds it
# done. Opened for appending: never truncated, not even through a link.
if command -v flock >/dev/null; then
  [ ! -L "$tc/.lock" ] || die "$tc/.lock is a symbolic link"
  exec 9>>"$tc/.lock"
  flock 9
fi
if [ "$("$tc/bin/protoc" --version 2>/dev/null)" != "$want" ]; then
  timed "protoc $protobuf_version ($protobuf_suite) download and unpack" install_protoc
  [ "$("$tc/bin/protoc" --version 2>/dev/null)" = "$want" ] || die "$tc/bin/protoc does not report $want"
  protoc_writes_js || die "$tc/bin/protoc does not write JavaScript"
  say "installed protoc ${protobuf_version%%-*} at $tc/bin/protoc"
  exit 0
fi
protoc_writes_js || die "$tc/bin/protoc does not write JavaScript"
