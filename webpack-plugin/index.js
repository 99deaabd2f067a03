'use strict';
// Runs quavengen before every build (webpack, webpack --watch, the dev
// server) and makes webpack watch what the generator read.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { parseDepfile } = require('./depfile');

const pluginName = 'QuavengenPlugin';
const depfileName = '.quavengen.d';
const installHint =
  'Install it from the quavengen repository (scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release ' +
  '-DQUAVEN_TESTS=OFF, then cmake --install build-release --prefix ~/.local) and put its bin directory on PATH, ' +
  "or set the plugin's bin option to its path.";

// One generator at a time per dependency file, so also per compiler.
const queues = new Map();

/** @typedef {import('./index').QuavengenPluginOptions} QuavengenPluginOptions */

function checkOptions(options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${pluginName}: options must be an object`);
  }
  const known = ['index', 'out', 'rel', 'cwd', 'bin', 'args', 'includes'];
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

// What a run can change, by path: every entry of the generated tree, the
// tree's directory and its parents (a new file changes its directory's mtime,
// and webpack watches directories it looked into as files).
function scanTree(root, skip) {
  const seen = new Map();
  const look = (p) => {
    try {
      const st = fs.lstatSync(p);
      seen.set(p, `${st.isDirectory() ? 'd' : 'f'}:${st.ino}:${st.size}:${st.mtimeMs}`);
    } catch {
      // Absent, or gone between the listing and the look.
    }
  };
  for (let p = root; ; p = path.dirname(p)) {
    look(p);
    if (p === path.dirname(p)) break;
  }
  let names = [];
  try {
    names = fs.readdirSync(root, { recursive: true });
  } catch {
    // No tree yet.
  }
  for (const name of names) {
    const p = path.join(root, name);
    if (p !== skip) look(p);
  }
  return seen;
}

// Paths that a run added, removed or changed.
function changedPaths(before, after) {
  const out = [];
  for (const [p, v] of after) if (before.get(p) !== v) out.push(p);
  for (const p of before.keys()) if (!after.has(p)) out.push(p);
  return out;
}

// The first "FILE:LINE:COL: message" of a panic text, if any.
function positionOf(text) {
  const m = /^(.+?):(\d+):(\d+): /.exec(text);
  return m ? { file: m[1], line: Number(m[2]), column: Number(m[3]) } : null;
}

// Runs the generator; resolves with how it ended and what it printed.
function runGenerator(bin, args, cwd, onLine) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(bin, args, { cwd, env: process.env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ error });
      return;
    }
    let stdout = '';
    const stderr = [];
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      let nl;
      while ((nl = stdout.indexOf('\n')) >= 0) {
        onLine(stdout.slice(0, nl));
        stdout = stdout.slice(nl + 1);
      }
    });
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', (error) => resolve({ error }));
    child.on('close', (code, signal) => {
      if (stdout) onLine(stdout);
      resolve({ code, signal, stderr: Buffer.concat(stderr).toString('utf8') });
    });
  });
}

class QuavengenPlugin {
  /** @param {QuavengenPluginOptions} [options] */
  constructor(options = {}) {
    checkOptions(options);
    this.options = { ...options };
  }

  /** @param {import('webpack').Compiler} compiler */
  apply(compiler) {
    const { WebpackError } = compiler.webpack;
    const logger = compiler.getInfrastructureLogger('quavengen');
    const o = this.options;
    const context = compiler.context;
    const abs = (p) => path.resolve(context, p);
    const index = abs(o.index ?? 'quaven.index');
    const out = abs(o.out ?? '.');
    const cwd = abs(o.cwd ?? '.');
    const includes = (o.includes ?? []).map(abs);
    const bin = o.bin ?? 'quavengen';
    // A name is looked up on PATH; a path is taken against the context.
    const program = bin.includes('/') ? abs(bin) : bin;
    const libDir = path.join(out, 'lib');
    const depfile = path.join(libDir, depfileName);
    const args = ['-index', index, '-out', out, `-rel=${o.rel ?? true}`, '-depfile', depfile];
    for (const dir of includes) args.push('-I', dir);
    args.push(...(o.args ?? []));

    // What the last run left for the compilation that follows it.
    let outcome = null;
    // The prerequisites of the last run that succeeded, watched on after a
    // failure (a failed run writes no dependency file).
    let lastGood = null;

    const readDepfile = () => parseDepfile(fs.readFileSync(depfile, 'utf8')).prerequisites;

    // Where the file of a schema error may be: an entry's FILE is absolute,
    // an import's is its name as written, found under an entry's directory,
    // an import root or the working directory.
    const candidatesFor = (file) => {
      if (path.isAbsolute(file)) return [file];
      const known = (lastGood ?? []).filter((p) => p.endsWith(path.sep + file));
      const dirs = [...entryDirs(), ...includes, cwd];
      const found = dirs.map((d) => path.resolve(d, file)).filter((p) => fs.existsSync(p));
      return [...new Set([...known, ...found])];
    };
    const entryDirs = () => {
      try {
        const parsed = JSON.parse(fs.readFileSync(index, 'utf8'));
        const key = Object.keys(parsed).find((k) => k.toLowerCase() === 'protos');
        return (parsed[key] ?? [])
          .filter((e) => e && typeof e.path === 'string')
          .map((e) => path.dirname(path.resolve(path.dirname(index), e.path)));
      } catch {
        return [];
      }
    };

    const failure = (message, extra = {}) => {
      const error = new WebpackError(message);
      error.name = 'QuavengenError';
      error.hideStack = true;
      Object.assign(error, extra);
      return error;
    };

    const failed = (result) => {
      if (result.error) {
        const e = result.error;
        if (e.code === 'ENOENT' || e.code === 'EACCES') {
          const where = program === bin ? 'on PATH' : `at ${program}`;
          const what = e.code === 'ENOENT' ? `was not found ${where}` : `is not executable (${where})`;
          return { error: failure(`quavengen: the generator "${bin}" (the plugin's bin option) ${what}. ${installHint}`) };
        }
        return { error: failure(`quavengen: cannot run "${bin}": ${e.message}`) };
      }
      const lines = result.stderr.split('\n').filter((l) => l !== '');
      const panic = lines.findLastIndex((l) => l.startsWith('panic: '));
      let head;
      if (panic >= 0) {
        head = lines[panic].slice('panic: '.length);
        lines.splice(panic, 1);
      } else {
        head = result.signal ? `killed by ${result.signal}` : `exited with status ${result.code}`;
      }
      const message = [`quavengen: ${head}`, ...lines].join('\n');
      const pos = panic >= 0 ? positionOf(head) : null;
      if (!pos) return { error: failure(message), watch: [] };
      const files = candidatesFor(pos.file);
      const loc = { start: { line: pos.line, column: pos.column } };
      return { error: failure(message, { file: files[0] ?? pos.file, loc }), watch: files };
    };

    // Makes webpack read what the run rewrote: its input file system caches
    // contents and stats, and the watcher handed over timestamps taken
    // before this run.
    const forget = (paths) => {
      if (paths.length === 0) return;
      const ifs = compiler.inputFileSystem;
      if (ifs && typeof ifs.purge === 'function') ifs.purge(paths);
      for (const p of paths) {
        if (compiler.fileTimestamps) compiler.fileTimestamps.delete(p);
        if (compiler.contextTimestamps) compiler.contextTimestamps.delete(p);
        if (compiler.modifiedFiles instanceof Set) compiler.modifiedFiles.add(p);
      }
    };

    const generateNow = async () => {
      if (!fs.existsSync(cwd)) {
        outcome = { error: failure(`quavengen: the working directory ${cwd} (the plugin's cwd option) does not exist`), watch: [] };
        return;
      }
      const before = scanTree(libDir, depfile);
      const result = await runGenerator(program, args, cwd, (line) => logger.info(line));
      const written = changedPaths(before, scanTree(libDir, depfile));
      forget(written);
      if (!result.error && result.code === 0 && !result.signal) {
        for (const line of result.stderr.split('\n')) if (line) logger.warn(line);
        try {
          lastGood = readDepfile();
          outcome = { watch: lastGood, written };
        } catch (e) {
          outcome = { error: failure(`quavengen: cannot read its dependency file ${depfile}: ${e.message}`), watch: [], written };
        }
        return;
      }
      if (lastGood === null) {
        try {
          lastGood = readDepfile();
        } catch {
          // No earlier run left one.
        }
      }
      const f = failed(result);
      outcome = { error: f.error, watch: [...(lastGood ?? []), ...(f.watch ?? [])], written };
    };

    const generate = () => {
      const previous = queues.get(depfile) ?? Promise.resolve();
      const run = previous.then(generateNow);
      const tail = run.catch(() => {});
      queues.set(depfile, tail);
      tail.then(() => {
        if (queues.get(depfile) === tail) queues.delete(depfile);
      });
      return run;
    };

    compiler.hooks.run.tapPromise(pluginName, generate);
    compiler.hooks.watchRun.tapPromise(pluginName, generate);

    compiler.hooks.thisCompilation.tap(pluginName, (compilation) => {
      if (outcome && outcome.error) compilation.errors.push(outcome.error);
    });

    compiler.hooks.afterCompile.tap(pluginName, (compilation) => {
      if (!outcome) return;
      const watch = new Set([index, ...outcome.watch]);
      // The files this run wrote are outputs, not inputs: watching them
      // would start a second build for the change this one already has.
      for (const p of outcome.written ?? []) {
        if (watch.has(p)) continue;
        compilation.fileDependencies.delete(p);
        compilation.missingDependencies.delete(p);
        compilation.contextDependencies.delete(p);
      }
      compilation.fileDependencies.addAll(watch);
    });
  }
}

module.exports = QuavengenPlugin;
