'use strict';
// The generator as a plugin drives it, from the parts: options, locate,
// run, errors.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { resolveOptions } = require('./options.js');
const { findGenerator, toolchainEnv } = require('./locate.js');
const { generatorArgs, runGenerator } = require('./run.js');
const { failureMessage, schemaCandidates } = require('./errors.js');
const { hostResult } = require('./wasi-paths.js');
const { removeLeftovers } = require('./leftovers.js');

/**
 * The generator as a plugin drives it: one per plugin instance. `run()` runs
 * it once and says what to report and what to watch; `stop()` ends a run in
 * progress (the bundler shuts down).
 */
class Generator {
  constructor(options, { context, onLine = () => {}, env = process.env } = {}) {
    this.o = resolveOptions(options, context);
    this.onLine = onLine;
    this.env = env;
    // The files of the last run that succeeded, still watched after a failure.
    this.lastGood = null;
    this.current = null;
  }

  /**
   * Runs the generator once. Resolves with `{ ok, result, message, warnings,
   * watch, position, files }`: `message` the error text of a failure,
   * `warnings` what a good run printed on stderr, `watch` every file to
   * watch, `position` the schema error's spot with `file` resolved and
   * `files` where else that file may be (all watched).
   */
  async run() {
    const o = this.o;
    if (!fs.existsSync(o.cwd)) {
      return {
        ok: false,
        message: `quavengen: the working directory ${o.cwd} (the plugin's cwd option) does not exist`,
        warnings: [],
        watch: [o.index, ...(this.lastGood ?? [])],
        position: null,
        files: [],
      };
    }
    const generator = findGenerator({ bin: o.bin, cwd: o.cwd, context: o.context });
    // The list goes to a scratch directory of this run's own, outside the
    // tree (which users commit) and gone once read.
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-inputs-'));
    const inputs = path.join(scratch, 'inputs.json');
    const args = generatorArgs({ ...o, inputs });
    // Started at once, so that stop() finds it; it spawns once the
    // environment is ready. The built-in compiler needs no toolchain.
    const picked = o.compiler === 'protoc' ? toolchainEnv(this.env) : Promise.resolve({ env: { ...this.env }, note: null });
    const env = picked.then((p) => p.env);
    // A stopped WebAssembly run ends mid-write (see leftovers.js).
    const tidy = generator.kind === 'wasm' ? () => removeLeftovers(o.libDir) : undefined;
    const run = runGenerator({ program: generator.program, args: [...generator.args, ...args], cwd: o.cwd, env, onLine: this.onLine, key: o.libDir, inputs, generator, tidy });
    this.current = run;
    let ran;
    try {
      ran = await run.done;
    } finally {
      if (this.current === run) this.current = null;
      fs.rmSync(scratch, { recursive: true, force: true });
    }
    const { note } = await picked;
    // The WebAssembly build on Windows names files as /c/...: back to C:\.
    const result = generator.kind === 'wasm' ? hostResult(process.platform, ran) : ran;
    const read = result.inputs;
    const withNote = (message) => (note ? `${message}\n${note}` : message);
    if (result.ok) {
      if (read === null) return this.failed(result, withNote('quavengen: the generator wrote no list of what it read (-inputs): is it older than this plugin?'));
      this.lastGood = read;
      const warnings = [...result.stderrTail.split('\n').filter((l) => l !== ''), ...(note ? [note] : [])];
      return { ok: true, result, message: null, warnings, watch: [o.index, ...read], position: null, files: [] };
    }
    return this.failed(result, withNote(failureMessage(result)), read ?? []);
  }

  failed(result, message, read = []) {
    const o = this.o;
    const known = [...read, ...(this.lastGood ?? [])];
    let position = null;
    let files = [];
    if (result.position) {
      files = schemaCandidates(result.position.file, { index: o.index, includes: o.includes, cwd: o.cwd, known });
      position = { ...result.position, file: files[0] ?? result.position.file };
    }
    const watch = [...new Set([o.index, ...known, ...files])];
    return { ok: false, result, message, warnings: [], watch, position, files };
  }

  /** Ends a run in progress and waits for it. */
  async stop() {
    if (this.current) await this.current.stop();
  }
}

module.exports = { Generator };
