// Runs a WASI command module under node's WASI with this process's
// arguments, environment, working directory and standard streams, and exits
// with the module's status (npm/quavengen/lib/wasi-run.js, which the
// launcher uses too).
// Usage: node scripts/wasi-run.mjs MODULE.wasm [ARG...]
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { runWasi, hasNodeFlags, NODE_FLAGS } = require('../npm/quavengen/lib/wasi-run.js');

if (!hasNodeFlags()) {
  // Again in a node started with the options a module's run needs.
  const { spawnSync } = require('node:child_process');
  const { fileURLToPath } = require('node:url');
  const r = spawnSync(process.execPath, [...NODE_FLAGS, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
  });
  if (r.error) throw r.error;
  if (r.signal) process.kill(process.pid, r.signal);
  process.exit(r.status ?? 1);
}

const [file, ...args] = process.argv.slice(2);
if (!file) {
  process.stderr.write('usage: node scripts/wasi-run.mjs MODULE.wasm [ARG...]\n');
  process.exit(2);
}
process.exitCode = await runWasi(file, args, { env: process.env, cwd: process.cwd() });
