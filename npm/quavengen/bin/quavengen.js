#!/usr/bin/env node
'use strict';
// Runs the platform's quavengen binary with this process's arguments and
// standard streams, and ends the way it ended: the same exit status, or the
// same signal.
const { spawn } = require('node:child_process');
const os = require('node:os');
const { binaryPath } = require('../lib/platform.js');

let bin;
try {
  bin = binaryPath();
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(1);
}

// While the child runs, a signal sent to this process alone goes on to the
// child, which then ends by it (a terminal's ^C reaches both anyway). The
// handlers come first: the child may be signalled through us as soon as it
// starts. They run from the event loop, so after `child` is set.
const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];
const forward = (sig) => child.kill(sig);
for (const sig of forwarded) process.on(sig, forward);

const child = spawn(bin, process.argv.slice(2), { stdio: 'inherit' });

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
