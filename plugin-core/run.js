'use strict';
// Running the generator: no shell, stdout passed on line by line, the end
// of stderr kept (bounded), one run per output tree at a time, and a stop
// that ends it (SIGTERM, then SIGKILL) and waits for it.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { positionOf } = require('./errors.js');

// How much of the generator's stderr a run keeps: the end, where the panic is.
const stderrLimit = 1 << 20;
// How long a stopped generator gets between SIGTERM and SIGKILL.
const stopGraceMs = 3000;

/**
 * The generator's arguments. `inputs` is the file the run lists what it
 * read in (JSON, so any path fits, unlike a Make rule).
 */
function generatorArgs({ index, out, rel = true, includes = [], args = [], inputs, compiler }) {
  const list = ['-index', index, '-out', out, `-rel=${rel}`];
  if (compiler) list.push('-compiler', compiler);
  if (inputs) list.push('-inputs', inputs);
  for (const dir of includes) list.push('-I', dir);
  list.push(...args);
  return list;
}


// The last `limit` bytes of a stream, from the first whole line in them.
class Tail {
  constructor(limit) {
    this.limit = limit;
    this.chunks = [];
    this.size = 0;
    this.cut = false;
  }

  push(chunk) {
    this.chunks.push(chunk);
    this.size += chunk.length;
    while (this.size - this.chunks[0].length >= this.limit) {
      this.size -= this.chunks.shift().length;
      this.cut = true;
    }
  }

  text() {
    let all = Buffer.concat(this.chunks);
    if (all.length > this.limit) {
      all = all.subarray(all.length - this.limit);
      this.cut = true;
    }
    if (this.cut) {
      const nl = all.indexOf(10);
      all = nl >= 0 ? all.subarray(nl + 1) : Buffer.alloc(0);
    }
    return all.toString('utf8');
  }
}

// One run at a time per output tree, across compilers and plugins.
const queues = new Map();

/**
 * One run of the generator, queued behind the one before it on the same
 * output tree. `done` resolves with how it ended; `stop()` ends it.
 */
class GeneratorRun {
  constructor({ program, args, cwd, env = process.env, onLine = () => {}, key, inputs, generator, tidy }) {
    this.program = program;
    this.args = args;
    this.cwd = cwd;
    this.env = env;
    this.onLine = onLine;
    this.inputsFile = inputs;
    // Called once a stopped run's process is gone, before the stop returns.
    this.tidy = tidy;
    this.generator = generator ?? { program, name: program, from: 'option' };
    this.child = null;
    this.stopped = false;
    this.closed = null;
    const previous = (key !== undefined && queues.get(key)) || Promise.resolve();
    this.done = previous.then(() => this.start());
    if (key !== undefined) {
      const tail = this.done.catch(() => {});
      queues.set(key, tail);
      tail.then(() => {
        if (queues.get(key) === tail) queues.delete(key);
      });
    }
  }

  async start() {
    const base = { ok: false, code: null, signal: null, stderrTail: '', panic: null, position: null, inputs: null, generator: this.generator };
    // The environment may still be in the making (a protoc asked for its
    // version); a stop meanwhile means the run never starts.
    const env = await this.env;
    if (this.stopped) return { ...base, stopped: true };
    if (this.program === null) return { ...base, spawnError: new Error(this.generator.error) };
    if (this.inputsFile) fs.rmSync(this.inputsFile, { force: true });
    return new Promise((resolve) => {
      let child;
      try {
        child = spawn(this.program, this.args, { cwd: this.cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
      } catch (spawnError) {
        resolve({ ...base, spawnError });
        return;
      }
      this.child = child;
      let pending = '';
      const tail = new Tail(stderrLimit);
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        pending += chunk;
        let nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
          this.onLine(pending.slice(0, nl));
          pending = pending.slice(nl + 1);
        }
        // A line without an end is passed on in pieces rather than kept.
        if (pending.length > stderrLimit) {
          this.onLine(pending);
          pending = '';
        }
      });
      child.stderr.on('data', (chunk) => tail.push(chunk));
      let spawnError = null;
      child.on('error', (e) => {
        spawnError = e;
      });
      this.closed = new Promise((closed) => {
        child.on('close', (code, signal) => {
          this.child = null;
          if (this.stopped && this.tidy) this.tidy();
          if (pending) this.onLine(pending);
          const stderrTail = tail.text();
          const lines = stderrTail.split('\n');
          const at = lines.findLastIndex((l) => l.startsWith('panic: '));
          const panic = at >= 0 ? lines[at].slice('panic: '.length) : null;
          const result = {
            ...base,
            ok: !spawnError && code === 0 && !signal && !this.stopped,
            code,
            signal,
            stderrTail,
            panic,
            position: positionOf(panic),
            inputs: this.readInputs(),
            ...(spawnError && { spawnError }),
            ...(this.stopped && { stopped: true }),
          };
          resolve(result);
          closed();
        });
      });
    });
  }

  readInputs() {
    if (!this.inputsFile) return null;
    try {
      const list = JSON.parse(fs.readFileSync(this.inputsFile, 'utf8'));
      return Array.isArray(list) && list.every((p) => typeof p === 'string') ? list : null;
    } catch {
      return null;
    }
  }

  /** Ends the run (SIGTERM, SIGKILL after a grace) and waits for it. */
  async stop(graceMs = stopGraceMs) {
    this.stopped = true;
    const child = this.child;
    if (!child) return;
    const closed = this.closed;
    // Children of a killed generator may hold its pipes open: once it is
    // gone, what they still print is not waited for.
    const drop = () => {
      child.stdout.destroy();
      child.stderr.destroy();
    };
    if (child.exitCode !== null || child.signalCode !== null) drop();
    else child.once('exit', drop);
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    try {
      await closed;
    } finally {
      clearTimeout(timer);
    }
  }
}

/** Starts (or queues) one run; see GeneratorRun. */
function runGenerator(options) {
  return new GeneratorRun(options);
}

module.exports = { generatorArgs, GeneratorRun, runGenerator };
