#!/usr/bin/env bash
# Installs the toolchain that the generated tree is built and tested with:
#   - .toolchain/bin/protoc: a protoc that still has the JavaScript generator
#     (3.12.4, from the previous Debian release; the current one dropped
#     --js_out), unpacked into the project and not installed system-wide;
#   - node_modules/ from package-lock.json (the protoc-gen-ts plugin, the
#     runtime packages of the generated modules, webpack, the test tools);
#   - Debian's chromium for the browser test.
# Quick and silent when everything is present. Needs root (or sudo) only
# for the chromium package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tc=$root/.toolchain

protobuf_version=3.12.4-1+deb11u1
protobuf_suite=bullseye
protobuf_debs=(protobuf-compiler libprotoc23 libprotobuf23 libprotobuf-dev)

say() { echo "toolchain: $*" >&2; }
die() { say "$*"; exit 1; }

# Runs "$@" and reports how long it took; the figures go into the report.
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
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || die "no Debian archive found in the system's apt sources"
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
  cat >"$tc/bin/protoc.new" <<EOF
#!/bin/sh
# protoc $protobuf_version with its own libraries (see scripts/toolchain.sh).
tc=\$(cd "\$(dirname "\$0")/.." && pwd)
LD_LIBRARY_PATH="\$tc/protobuf/$libdir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" exec "\$tc/protobuf/usr/bin/protoc" "\$@"
EOF
  chmod 755 "$tc/bin/protoc.new"
  mv "$tc/bin/protoc.new" "$tc/bin/protoc"
}

ensure_protoc() {
  local want="libprotoc ${protobuf_version%%-*}"
  if [ "$("$tc/bin/protoc" --version 2>/dev/null)" != "$want" ]; then
    timed "protoc $protobuf_version ($protobuf_suite) download and unpack" install_protoc
    [ "$("$tc/bin/protoc" --version 2>/dev/null)" = "$want" ] || die "$tc/bin/protoc does not report $want"
  fi
  protoc_writes_js || die "$tc/bin/protoc does not write JavaScript"
}

# Debian's own nodejs (18) is too old for the pinned test tools, so this
# only checks what the machine brings.
ensure_node() {
  command -v node >/dev/null && command -v npm >/dev/null || die "node and npm (Node.js 20 or later) are needed"
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  [ "$major" -ge 20 ] || die "node $(node --version) is too old; the test tools need 20 or later"
}

ensure_node_modules() {
  local want have=""
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  [ -r node_modules/.lock-sha256 ] && have=$(cat node_modules/.lock-sha256)
  if [ "$want" != "$have" ] || [ ! -d node_modules/ts-protoc-gen ]; then
    # playwright-core never fetches a browser; the flag keeps it that way.
    timed "npm ci" env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
      npm ci --no-audit --no-fund --loglevel=error </dev/null >/dev/null
    echo "$want" >node_modules/.lock-sha256
  fi
  [ -x node_modules/.bin/protoc-gen-ts ] || die "npm ci did not install protoc-gen-ts"
}

ensure_chromium() {
  if [ ! -x /usr/bin/chromium ]; then
    timed "chromium install" scripts/apt-install.sh --no-install-recommends chromium
  fi
  [ -x /usr/bin/chromium ] || die "/usr/bin/chromium is missing"
}

ensure_protoc
ensure_node
ensure_node_modules
ensure_chromium
