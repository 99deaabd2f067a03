// Runs a WASI command module under node's WASI with this process's
// arguments, environment and standard streams, the host's file system seen
// at its own paths (one preopen of /), and exits with the module's status.
// Usage: node scripts/wasi-run.mjs MODULE.wasm [ARG...]
import { readFile } from 'node:fs/promises';

// node:wasi warns that it is experimental on every load; the run's stderr
// is the module's alone.
const emitWarning = process.emitWarning;
process.emitWarning = (w, ...rest) => {
  const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
  if (type === 'ExperimentalWarning' && String(w).includes('WASI')) return;
  emitWarning.call(process, w, ...rest);
};
const { WASI } = await import('node:wasi');
process.emitWarning = emitWarning;

const [file, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: [file, ...args],
  env: process.env,
  preopens: { '/': '/' },
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(file));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
