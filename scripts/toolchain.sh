#!/usr/bin/env bash
# Installs the toolchain that the generated tree is built and tested with:
#   - .toolchain/bin/protoc: a protoc that still has the JavaScript generator
#     (3.12.4, from the previous Debian release; the current one dropped
#     --js_out), unpacked into the project and not installed system-wide
#     (npm/quavengen/lib/install-protoc.sh);
#   - node_modules/ from package-lock.json (the protoc-gen-ts plugin, the
#     runtime packages of the generated modules, webpack, the test tools);
#   - Debian's chromium for the browser test.
# Quick and silent when everything is present. Needs root (or sudo) only
# for the chromium package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tc=$root/.toolchain

say() { echo "toolchain: $*" >&2; }
die() { say "$*"; exit 1; }

# Runs "$@" and reports how long it took; the figures go into the report.
timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  say "$what took $((SECONDS - start)) s"
}

# The same installer that the quavengen npm package runs for its users
# (npx quavengen-toolchain), here into the checkout.
ensure_protoc() {
  npm/quavengen/lib/install-protoc.sh "$tc" toolchain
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
