#!/bin/sh
':' /*
# Node gives every signal its default action before a script of it runs,
# so the signals our caller had us ignore (nohup) are read here first, by
# the shell, and handed to the script below in the environment.
# Only Linux has /proc; elsewhere nothing is read and nothing is said.
QUAVENGEN_LAUNCHER_SIGIGN=
if [ -r /proc/$$/status ]; then
  while read -r key value; do
    [ "$key" = SigIgn: ] && QUAVENGEN_LAUNCHER_SIGIGN=$value
  done </proc/$$/status
fi
export QUAVENGEN_LAUNCHER_SIGIGN
exec node "$0" "$@"
exit 127
*/
'use strict';
// Runs the platform's quavengen binary with this process's arguments and
// standard streams, and ends the way it ended: the same exit status, or the
// same signal. The binary learns our pid (QUAVENGEN_LAUNCHER), so that it
// ends when we do, even by SIGKILL, and which interrupts to keep ignoring
// (QUAVENGEN_IGNORE).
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

const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];

/**
 * Which of `names` the mask of /proc's SigIgn line (hex, bit n-1 for
 * signal n) holds; none when there is no mask (run as `node quavengen.js`,
 * where the shell above never ran).
 * @param {string | undefined} mask
 * @param {string[]} names
 */
function ignoredIn(mask, names) {
  if (!mask || !/^[0-9a-fA-F]+$/.test(mask)) return [];
  const bits = BigInt(`0x${mask}`);
  return names.filter((name) => (bits >> BigInt(os.constants.signals[name] - 1)) & 1n);
}

const ignored = ignoredIn(process.env.QUAVENGEN_LAUNCHER_SIGIGN, forwarded);
const env = { ...process.env, QUAVENGEN_LAUNCHER: String(process.pid) };
delete env.QUAVENGEN_LAUNCHER_SIGIGN;
if (ignored.length > 0) env.QUAVENGEN_IGNORE = ignored.join(',');
else delete env.QUAVENGEN_IGNORE;

// While the child runs, a signal sent to this process alone goes on to the
// child, which then ends by it (a terminal's ^C reaches both anyway); one
// that our caller had us ignore is swallowed, here as in the child. The
// handlers come first: the child may be signalled through us as soon as it
// starts. They run from the event loop, so after `child` is set.
const forward = (sig) => child.kill(sig);
const swallow = () => {};
const handlers = forwarded.map((sig) => [sig, ignored.includes(sig) ? swallow : forward]);
for (const [sig, handler] of handlers) process.on(sig, handler);

const child = spawn(bin, process.argv.slice(2), { stdio: 'inherit', env });

child.on('error', (e) => {
  process.stderr.write(`quavengen: cannot run ${bin}: ${e.message}\n`);
  process.exit(1);
});

child.on('exit', (code, signal) => {
  for (const [sig, handler] of handlers) process.off(sig, handler);
  if (signal === null) process.exit(code);
  // With no listener left Node restores the default action, so this ends
  // the process by the child's signal. A signal Node keeps for itself or
  // that is ignored here (SIGUSR1, SIGPIPE) falls through to the shell's
  // convention for it.
  process.kill(process.pid, signal);
  setTimeout(() => process.exit(128 + os.constants.signals[signal]), 100);
});
