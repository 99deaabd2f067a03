#!/usr/bin/env node
'use strict';
// Runs the generator with this process's arguments and standard streams,
// and ends the way it ended: the same exit status, or the same signal. A
// native binary runs as a child that learns our pid (QUAVENGEN_LAUNCHER),
// so that it ends when we do, even by SIGKILL. The WebAssembly build runs
// here, in this process, one run per process.
//
// The first line names node, not sh: the package managers' Windows shims
// run the interpreter that line names, and Windows has no sh. Node gives
// every signal its default action before this script runs, so what our
// caller ignored (nohup) is not known here and not passed on.
const { spawn } = require('node:child_process');
const os = require('node:os');
const { findGenerator } = require('../lib/platform.js');

let generator;
try {
  generator = findGenerator();
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(1);
}

const args = process.argv.slice(2);

if (generator.kind === 'wasm' && !require('../lib/wasi-run.js').hasNodeFlags()) {
  // The module runs in a node started with the options it needs (a
  // package manager's shim starts this script with none).
  const { NODE_FLAGS } = require('../lib/wasi-run.js');
  runChild(process.execPath, [...NODE_FLAGS, __filename, ...args], process.env);
} else if (generator.kind === 'wasm') {
  const { runWasi } = require('../lib/wasi-run.js');
  runWasi(generator.file, args, { env: process.env, cwd: process.cwd() }).then(
    (code) => {
      process.exitCode = code;
    },
    (e) => {
      process.stderr.write(`quavengen: cannot run ${generator.file}: ${e.message}\n`);
      process.exitCode = 1;
    },
  );
} else {
  const env = { ...process.env, QUAVENGEN_LAUNCHER: String(process.pid) };
  delete env.QUAVENGEN_IGNORE;
  runChild(generator.file, args, env);
}

/**
 * Runs `bin` with `argv`, this process's standard streams and `env`, and
 * ends as it ends.
 * @param {string} bin
 * @param {string[]} argv
 * @param {NodeJS.ProcessEnv} env
 */
function runChild(bin, argv, env) {

  // While the child runs, a signal sent to this process alone goes on to
  // the child, which then ends by it (a terminal's ^C reaches both anyway).
  // The handlers come first: the child may be signalled through us as soon
  // as it starts. They run from the event loop, so after `child` is set.
  const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];
  const forward = (sig) => child.kill(sig);
  for (const sig of forwarded) process.on(sig, forward);

  const child = spawn(bin, argv, { stdio: 'inherit', env });

  child.on('error', (e) => {
    process.stderr.write(`quavengen: cannot run ${bin}: ${e.message}\n`);
    process.exit(1);
  });

  child.on('exit', (code, signal) => {
    for (const sig of forwarded) process.off(sig, forward);
    if (signal === null) process.exit(code);
    // With no listener left Node restores the default action, so this ends
    // the process by the child's signal. A signal Node keeps for itself or
    // that is ignored here (SIGUSR1, SIGPIPE) falls through to the shell's
    // convention for it.
    process.kill(process.pid, signal);
    setTimeout(() => process.exit(128 + os.constants.signals[signal]), 100);
  });
}
