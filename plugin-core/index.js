'use strict';
// What every bundler plugin of quavengen does alike: check the options, find
// the generator, run it (bounded output, one run per output tree, ended on
// shutdown), read the list of the files it read, and turn a failed run into
// one line of text with the schema's position.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { toolchainBin, toolchainDir, toolchainProblem } = require('./toolchain.js');

const commonOptions = ['index', 'out', 'rel', 'cwd', 'bin', 'args', 'includes'];
// How much of the generator's stderr a run keeps: the end, where the panic is.
const stderrLimit = 1 << 20;
// How long a stopped generator gets between SIGTERM and SIGKILL.
const stopGraceMs = 3000;

const installHint =
  'Install it with "npm install -D quavengen", or build it from the quavengen repository and put its bin ' +
  "directory on PATH, or set the plugin's bin option to its path.";

/**
 * Throws a TypeError naming the plugin for an option of the wrong kind.
 * `extra` names further options the plugin checks itself.
 */
function checkOptions(options, pluginName, extra = []) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${pluginName}: options must be an object`);
  }
  const known = [...commonOptions, ...extra];
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) throw new TypeError(`${pluginName}: unknown option "${key}" (known: ${known.join(', ')})`);
  }
  for (const key of ['index', 'out', 'cwd', 'bin']) {
    if (options[key] !== undefined && (typeof options[key] !== 'string' || options[key] === '')) {
      throw new TypeError(`${pluginName}: option "${key}" must be a non-empty string`);
    }
  }
  if (options.rel !== undefined && typeof options.rel !== 'boolean') {
    throw new TypeError(`${pluginName}: option "rel" must be true or false`);
  }
  for (const key of ['args', 'includes']) {
    const v = options[key];
    if (v !== undefined && !(Array.isArray(v) && v.every((s) => typeof s === 'string' && s !== ''))) {
      throw new TypeError(`${pluginName}: option "${key}" must be an array of non-empty strings`);
    }
  }
}

/** The common options as absolute paths against the bundler's root. */
function resolveOptions(options, context) {
  const abs = (p) => path.resolve(context, p);
  const out = abs(options.out ?? '.');
  return {
    context,
    index: abs(options.index ?? 'quaven.index'),
    out,
    libDir: path.join(out, 'lib'),
    rel: options.rel ?? true,
    cwd: abs(options.cwd ?? '.'),
    includes: (options.includes ?? []).map(abs),
    bin: options.bin,
    args: options.args ?? [],
  };
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function onPath(name, pathVar) {
  for (const dir of (pathVar ?? '').split(path.delimiter)) {
    if (dir === '') continue;
    const file = path.join(dir, name);
    if (isExecutable(file)) return file;
  }
  return null;
}

/**
 * Which program to run: the bin option (a name looked up on PATH, a path
 * taken against the context), else the quavengen npm package's binary when
 * it resolves from cwd, else quavengen on PATH.
 */
function findGenerator({ bin, cwd, context = cwd }) {
  if (bin !== undefined) {
    return bin.includes('/')
      ? { program: path.resolve(context, bin), name: bin, from: 'option' }
      : { program: bin, name: bin, from: 'option' };
  }
  let pkg;
  try {
    pkg = require.resolve('quavengen', { paths: [cwd] });
  } catch {
    return { program: 'quavengen', name: 'quavengen', from: 'path' };
  }
  try {
    const { binPath } = require(pkg);
    if (typeof binPath !== 'string' || binPath === '') throw new Error('it gives no binPath');
    return { program: binPath, name: 'quavengen', from: 'package' };
  } catch (e) {
    // The launcher says itself what is missing (no platform package, say);
    // anything else is named by where it came from.
    const own = /^quavengen: /.test(e.message);
    const error = own ? e.message.slice('quavengen: '.length) : `the quavengen package at ${path.dirname(pkg)}: ${e.message}`;
    return { program: null, name: 'quavengen', from: 'package', error };
  }
}

// What `protoc --version` said, by the file and its stamp: asked once per
// protoc for the life of the process.
const versions = new Map();

/**
 * Whether the protoc at `file` surely writes no JavaScript: 3.21 and later
 * (21.x and later) dropped --js_out and need protoc-gen-js, which the PATH
 * given lacks. An answer it can't read counts as able.
 */
function cannotWriteJs(file, pathVar) {
  if (onPath('protoc-gen-js', pathVar) !== null) return false;
  let key;
  try {
    const st = fs.statSync(file);
    key = `${file}\0${st.ino}\0${st.size}\0${st.mtimeMs}`;
  } catch {
    return false;
  }
  if (!versions.has(key)) {
    let said = '';
    try {
      said = execFileSync(file, ['--version'], { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      said = '';
    }
    versions.set(key, said);
  }
  const m = /libprotoc (\d+)\.(\d+)/.exec(versions.get(key));
  if (!m) return false;
  const [major, minor] = [Number(m[1]), Number(m[2])];
  return major >= 21 || (major === 3 && minor >= 21);
}

/**
 * The generator's environment: a copy of `env` whose PATH starts with the
 * toolchain cache when that holds a protoc and the PATH given finds none of
 * the user's own, or only one that surely writes no JavaScript; and, when
 * the cache would go first but is not the user's own, `note` saying why it
 * does not.
 */
function toolchainEnv(env = process.env) {
  const out = { ...env };
  const bin = toolchainBin(env);
  if (!isExecutable(path.join(bin, 'protoc'))) return { env: out, note: null };
  const own = onPath('protoc', env.PATH);
  if (own !== null && !cannotWriteJs(own, env.PATH)) return { env: out, note: null };
  const problem = toolchainProblem(toolchainDir(env));
  if (problem) return { env: out, note: `quavengen: the toolchain cache is not used: ${problem}` };
  out.PATH = env.PATH ? `${bin}${path.delimiter}${env.PATH}` : bin;
  return { env: out, note: null };
}

/** A copy of `env` with the toolchain cache first on PATH when it should be (see toolchainEnv). */
function generatorEnv(env = process.env) {
  return toolchainEnv(env).env;
}

/**
 * The generator's arguments. `inputs` is the file the run lists what it
 * read in (JSON, so any path fits, unlike a Make rule).
 */
function generatorArgs({ index, out, rel = true, includes = [], args = [], inputs }) {
  const list = ['-index', index, '-out', out, `-rel=${rel}`];
  if (inputs) list.push('-inputs', inputs);
  for (const dir of includes) list.push('-I', dir);
  list.push(...args);
  return list;
}

/** The first "FILE:LINE:COL: message" of a panic text, if any. */
function positionOf(text) {
  const m = /^(.+?):(\d+):(\d+): /.exec(text ?? '');
  return m ? { file: m[1], line: Number(m[2]), column: Number(m[3]) } : null;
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
  constructor({ program, args, cwd, env = process.env, onLine = () => {}, key, inputs, generator }) {
    this.program = program;
    this.args = args;
    this.cwd = cwd;
    this.env = env;
    this.onLine = onLine;
    this.inputsFile = inputs;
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

  start() {
    const base = { ok: false, code: null, signal: null, stderrTail: '', panic: null, position: null, inputs: null, generator: this.generator };
    if (this.stopped) return { ...base, stopped: true };
    if (this.program === null) return { ...base, spawnError: new Error(this.generator.error) };
    if (this.inputsFile) fs.rmSync(this.inputsFile, { force: true });
    return new Promise((resolve) => {
      let child;
      try {
        child = spawn(this.program, this.args, { cwd: this.cwd, env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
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

/** What ended a run, in one line: the panic text, or why it did not run or how it ended. */
function failureText(result) {
  if (result.spawnError) {
    const e = result.spawnError;
    const g = result.generator;
    if (g.from === 'package' && g.program === null) return g.error;
    const named = g.from === 'option' ? `"${g.name}" (the plugin's bin option)` : `"${g.name}"`;
    if (e.code === 'ENOENT' || e.code === 'EACCES') {
      const where = {
        option: g.program === g.name ? 'on PATH' : `at ${g.program}`,
        package: `at ${g.program} (the quavengen npm package's binPath)`,
        path: 'on PATH, and no quavengen npm package resolves from the working directory',
      }[g.from];
      const what = e.code === 'ENOENT' ? `was not found ${where}` : `is not executable (${where})`;
      return `the generator ${named} ${what}. ${installHint}`;
    }
    return `cannot run ${named}: ${e.message}`;
  }
  if (result.stopped) return 'stopped: the bundler is shutting down';
  if (result.panic !== null) return result.panic;
  return result.signal ? `killed by ${result.signal}` : `exited with status ${result.code}`;
}

/**
 * The error message of a failed run: "quavengen: " and the failure's line,
 * then the other lines it printed on stderr (the compiler's own).
 */
function failureMessage(result) {
  const lines = result.stderrTail.split('\n').filter((l) => l !== '');
  if (result.panic !== null) lines.splice(lines.findLastIndex((l) => l.startsWith('panic: ')), 1);
  return [`quavengen: ${failureText(result)}`, ...lines].join('\n');
}

/**
 * Where the file of a schema error may be, most likely first: an entry's
 * FILE is absolute, an import's is its name as written, found among the files
 * read before, under an entry's directory, an import root or the working
 * directory.
 */
function schemaCandidates(file, { index, includes = [], cwd, known = [] }) {
  if (path.isAbsolute(file)) return [file];
  const fromKnown = known.filter((p) => p.endsWith(path.sep + file));
  const dirs = [...entryDirs(index), ...includes, cwd];
  const found = dirs.map((d) => path.resolve(d, file)).filter((p) => fs.existsSync(p));
  return [...new Set([...fromKnown, ...found])];
}

function entryDirs(index) {
  try {
    const parsed = JSON.parse(fs.readFileSync(index, 'utf8'));
    const key = Object.keys(parsed).find((k) => k.toLowerCase() === 'protos');
    return (parsed[key] ?? [])
      .filter((e) => e && typeof e.path === 'string')
      .map((e) => path.dirname(path.resolve(path.dirname(index), e.path)));
  } catch {
    return [];
  }
}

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
    const { env, note } = toolchainEnv(this.env);
    const run = runGenerator({ program: generator.program, args, cwd: o.cwd, env, onLine: this.onLine, key: o.libDir, inputs, generator });
    this.current = run;
    let result;
    try {
      result = await run.done;
    } finally {
      if (this.current === run) this.current = null;
      fs.rmSync(scratch, { recursive: true, force: true });
    }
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

module.exports = {
  commonOptions,
  checkOptions,
  resolveOptions,
  findGenerator,
  toolchainBin,
  toolchainDir,
  toolchainProblem,
  toolchainEnv,
  generatorEnv,
  generatorArgs,
  positionOf,
  GeneratorRun,
  runGenerator,
  failureText,
  failureMessage,
  schemaCandidates,
  Generator,
};
