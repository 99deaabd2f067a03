'use strict';
// Runs quavengen before every build (webpack or Rspack: build, watch, the dev
// server) and makes the bundler watch what the generator read.
const fs = require('node:fs');
const path = require('node:path');
const { checkOptions, Generator } = require('@quavengen/plugin-core');

const pluginName = 'QuavengenPlugin';

/** @typedef {import('./index').QuavengenPluginOptions} QuavengenPluginOptions */

// What a run can change, by path: every entry of the generated tree, the
// tree's directory and its parents (a new file changes its directory's mtime,
// and webpack watches directories it looked into as files).
function scanTree(root) {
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
    look(path.join(root, name));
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

class QuavengenPlugin {
  /** @param {QuavengenPluginOptions} [options] */
  constructor(options = {}) {
    checkOptions(options, pluginName);
    this.options = { ...options };
  }

  /** @param {import('webpack').Compiler} compiler webpack's, or Rspack's of the same shape */
  apply(compiler) {
    // The bundler's own classes: Rspack hands its own here, and webpack
    // itself may not be installed.
    const { WebpackError } = compiler.webpack;
    const logger = compiler.getInfrastructureLogger('quavengen');
    const generator = new Generator(this.options, { context: compiler.context, onLine: (line) => logger.info(line) });
    const { libDir, index } = generator.o;

    // What the last run left for the compilation that follows it.
    let outcome = null;

    const failure = (report) => {
      const error = new WebpackError(report.message);
      error.name = 'QuavengenError';
      error.hideStack = true;
      if (report.position) {
        error.file = report.position.file;
        error.loc = { start: { line: report.position.line, column: report.position.column } };
      }
      return error;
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

    const generate = async () => {
      const before = scanTree(libDir);
      // Closing a watch waits for the build under way, and tells no hook
      // until that is done: a generator still running is ended as soon as
      // the watch says it is closed (webpack marks it closed, Rspack lets
      // go of it).
      const watching = compiler.watching;
      const closing = setInterval(() => {
        if (watching && (watching.closed || compiler.watching !== watching)) generator.stop();
      }, 100);
      let report;
      try {
        report = await generator.run();
      } finally {
        clearInterval(closing);
      }
      const written = changedPaths(before, scanTree(libDir));
      forget(written);
      if (report.ok) for (const line of report.warnings) logger.warn(line);
      outcome = { error: report.ok ? null : failure(report), watch: report.watch, written };
    };

    compiler.hooks.run.tapPromise(pluginName, generate);
    compiler.hooks.watchRun.tapPromise(pluginName, generate);
    // The bundler shuts down during a build: no generator is left running.
    compiler.hooks.shutdown.tapPromise(pluginName, () => generator.stop());

    compiler.hooks.thisCompilation.tap(pluginName, (compilation) => {
      if (outcome && outcome.error) compilation.errors.push(outcome.error);
    });

    // A loader may rebuild the list of errors after the compile and drop
    // those not of its own bundler's class (ts-loader 9.5 under Rspack keeps
    // only webpack's): the error goes back in once the others are done.
    compiler.hooks.afterCompile.tap({ name: pluginName, stage: 1000 }, (compilation) => {
      if (!outcome || !outcome.error) return;
      // Rspack hands back copies, their lines drawn its own way.
      const first = outcome.error.message.split('\n')[0];
      const ours = (e) => e === outcome.error || (e.name === outcome.error.name && String(e.message).includes(first));
      const kept = [...compilation.errors].some(ours);
      if (!kept) compilation.errors.push(outcome.error);
    });

    compiler.hooks.afterCompile.tap(pluginName, (compilation) => {
      if (!outcome) return;
      const watch = new Set([index, ...outcome.watch]);
      // The files this run wrote are outputs, not inputs: watching them
      // would start a second build for the change this one already has.
      for (const p of outcome.written) {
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
