#!/usr/bin/env node
'use strict';
// Installs a protoc that writes JavaScript into the per-user cache, where
// the quavengen build plugins look for it. Quick and silent when present.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { toolchainDir, toolchainProblem } = require('@quavengen/plugin-core/toolchain');

const name = 'quavengen-toolchain';
if (process.argv.length > 2) {
  process.stderr.write(`usage: npx ${name}\n  installs protoc 3.12.4 (with --js_out) into ${toolchainDir()}\n`);
  process.exit(2);
}
if (process.platform !== 'linux') {
  process.stderr.write(
    `${name}: protoc 3.12.4 comes from the Debian archive, which serves Linux only. ` +
      'quavengen needs a protoc that writes JavaScript: put protoc 3.20.x or older (--js_out built in) first on PATH, ' +
      'or protoc 21.0 or later together with protoc-gen-js (3.21 or later) on PATH\n',
  );
  process.exit(1);
}
// The plugins run what is there as this user: a cache someone else can
// change is refused, not repaired.
const dir = toolchainDir();
const problem = toolchainProblem(dir);
if (problem) {
  process.stderr.write(`${name}: refusing the toolchain cache: ${problem}\n`);
  process.exit(1);
}
// bash gets the installer's text, not its path: under Yarn's Plug'n'Play
// this package stays a zip archive, which only Node's file functions (as
// Yarn patches them) read into; no program can run a file inside it.
const script = fs.readFileSync(path.join(__dirname, '..', 'lib', 'install-protoc.sh'), 'utf8');
const r = spawnSync('bash', ['-c', script, 'install-protoc.sh', dir, name], { stdio: 'inherit' });
if (r.error) {
  process.stderr.write(`${name}: cannot run bash: ${r.error.message}\n`);
  process.exit(1);
}
process.exit(r.status ?? 1);
