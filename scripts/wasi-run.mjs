// Runs a WASI command module under node's WASI with this process's
// arguments, environment, working directory and standard streams, and exits
// with the module's status (npm/quavengen/lib/wasi-run.js, which the
// launcher uses too).
// Usage: node scripts/wasi-run.mjs MODULE.wasm [ARG...]
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { runWasi } = require('../npm/quavengen/lib/wasi-run.js');

const [file, ...args] = process.argv.slice(2);
if (!file) {
  process.stderr.write('usage: node scripts/wasi-run.mjs MODULE.wasm [ARG...]\n');
  process.exit(2);
}
process.exitCode = await runWasi(file, args, { env: process.env, cwd: process.cwd() });
