#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE differential

# The generated tree for real: install the toolchain (protoc with --js_out,
# the npm packages, chromium), then generate, bundle and drive it in a
# headless browser. The test bounds its own steps; this bounds the whole.
scripts/toolchain.sh
# The built-in emitters against the toolchain's output (tests/emit/).
QUAVEN_DIFFERENTIAL_REQUIRED=1 ctest --test-dir build --output-on-failure -L differential
# The test files of one command run at once, as many as there are CPUs
# (what node --test does by default only on some versions): each works in
# a directory of its own.
jobs=$(nproc)
# The generator's WebAssembly build, which the launcher's tests run in
# process (npm-pack.sh packs the same module).
scripts/wasi-build.sh build-wasm
node --test --test-concurrency="$jobs" plugin-core/test/*.test.js webpack-plugin/test/*.test.js vite-plugin/test/*.test.js dev-proxy/test/*.test.mjs npm/quavengen/test/*.test.js
timeout --kill-after=30 1800 node --test --test-concurrency="$jobs" tests/e2e/*.test.mjs
# The bundlers' apps again through the WebAssembly build (the plugins start
# node with the launcher, which runs the module), the page in Chromium:
# Vite's build, preview and dev server, webpack's watch and command line,
# Rspack's build and watch, each through a schema's edit, break and fix.
QUAVENGEN_BINARY=$PWD/build-wasm/quavengen.wasm timeout --kill-after=30 900 node --test --test-concurrency="$jobs" tests/e2e/vite.test.mjs tests/e2e/plugin.test.mjs tests/e2e/rspack.test.mjs

# The npm packages as users install them: packed (a Release build of its
# own), published to a local registry, installed into a fresh app and built.
scripts/npm-pack.sh build/npm-pack
QUAVEN_NPM_PACK_DIR=build/npm-pack timeout --kill-after=30 1800 node --test --test-concurrency="$jobs" tests/npm/*.test.mjs
