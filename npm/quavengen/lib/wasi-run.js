'use strict';
// Runs a WASI command module in this process under node's WASI: the given
// arguments and environment, this process's standard streams, the host's
// file system seen at its own paths (one preopen of /; on Windows one per
// drive the run names, C:\ as /c). WASI has no working
// directory, so the host's is handed over as PWD, which the module takes as
// its own: relative paths then resolve as they do on the host.
const fs = require('node:fs/promises');
const { moduleView } = require('@quavengen/plugin-core/wasi-paths');
const { ensureStateKey } = require('./state-key.js');

/**
 * The node options a module's run needs. Node 20's V8 dies ("Fatal error
 * ... unreachable code", in marking) in collections that the module's
 * memory growth starts while incremental marking is under way: most runs
 * over a few hundred schemas on a busy machine. Collections that are not
 * incremental never meet that state. Only given on node's command line
 * does the option hold: set from inside the process it does not help.
 */
const NODE_FLAGS = ['--no-incremental-marking'];

/**
 * Whether this process was started with NODE_FLAGS; a run of the module
 * belongs in one that was.
 * @param {string[]} [execArgv]
 * @returns {boolean}
 */
function hasNodeFlags(execArgv = process.execArgv) {
  return NODE_FLAGS.every((f) => execArgv.includes(f));
}

/** @type {typeof import('node:wasi').WASI | undefined} */
let WASI;

/**
 * node:wasi warns that it is experimental when first loaded; a run's
 * stderr is the module's alone, so that one warning is dropped and every
 * other one passes as before.
 * @returns {typeof import('node:wasi').WASI}
 */
function loadWasi() {
  if (WASI) return WASI;
  const emitWarning = process.emitWarning;
  process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    if (type === 'ExperimentalWarning' && String(warning).includes('WASI')) return;
    return emitWarning.call(process, warning, ...rest);
  };
  try {
    WASI = require('node:wasi').WASI;
  } finally {
    process.emitWarning = emitWarning;
  }
  return WASI;
}

/**
 * The module's environment: `env` with PWD set to the host directory the
 * run starts in.
 * @param {Record<string, string | undefined>} env
 * @param {string} cwd an absolute path
 * @returns {Record<string, string>}
 */
function moduleEnv(env, cwd) {
  /** @type {Record<string, string>} */
  const out = {};
  for (const [k, v] of Object.entries(env)) if (v !== undefined) out[k] = v;
  out.PWD = cwd;
  return out;
}

/**
 * Runs `wasmFile` once with `args` (argv[0] is the file's absolute path) and resolves
 * to its exit status. A trap (the module aborted, or ran out of memory) is
 * reported on stderr in one line and gives 134, the status a shell shows
 * for a native program that aborts. Run one module per process: node's WASI
 * leaks across many instantiations.
 * @param {string} wasmFile
 * @param {string[]} args
 * @param {{ env?: Record<string, string | undefined>, cwd?: string }} [options]
 * @returns {Promise<number>}
 */
async function runWasi(wasmFile, args, options = {}) {
  const Wasi = loadWasi();
  const path = require('node:path');
  const cwd = path.resolve(options.cwd ?? process.cwd());
  // The module's own file, by which it tells its builds apart, and on
  // Windows every path as /<drive>/... (see plugin-core's wasi-paths).
  const view = moduleView(process.platform, { wasmFile: path.resolve(wasmFile), args, cwd });
  // The module can't make its key private; on Windows the key's path is
  // the module's own business (its HOME, if any, is a module path).
  if (process.platform !== 'win32') ensureStateKey(options.env ?? process.env);
  const wasi = new Wasi({
    version: 'preview1',
    args: view.argv,
    env: moduleEnv(options.env ?? process.env, view.pwd),
    preopens: view.preopens,
    returnOnExit: true,
  });
  const module = await WebAssembly.compile(await fs.readFile(wasmFile));
  const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
  try {
    return wasi.start(instance);
  } catch (e) {
    if (!(e instanceof WebAssembly.RuntimeError)) throw e;
    process.stderr.write(`${wasmFile}: ${e.message}\n`);
    return 134;
  }
}

module.exports = { runWasi, moduleEnv, NODE_FLAGS, hasNodeFlags };
