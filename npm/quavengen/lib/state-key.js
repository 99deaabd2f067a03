'use strict';
// The per-user key that signs a tree's state, made before a WebAssembly
// run: WASI cannot give a file a mode, so a key the module made itself
// would be readable by others, and the native binary refuses such a key.
// Made here as the native binary makes it: the first key in place is
// everyone's, for its owner alone.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const KEY_BYTES = 32;

/**
 * Where the key lives: ${XDG_CACHE_HOME:-$HOME/.cache}/quavengen/state-key,
 * each only when absolute; null when neither is.
 * @param {Record<string, string | undefined>} env
 * @returns {string | null}
 */
function stateKeyPath(env) {
  const xdg = env.XDG_CACHE_HOME;
  const home = env.HOME;
  let cache;
  if (xdg && path.posix.isAbsolute(xdg)) cache = xdg;
  else if (home && path.posix.isAbsolute(home)) cache = path.posix.join(home, '.cache');
  else return null;
  return path.posix.join(cache, 'quavengen', 'state-key');
}

/**
 * Makes the key when there is none, with its two directories (0700) when
 * missing. Best effort: what fails here the module then meets and reports
 * as it does without this.
 * @param {Record<string, string | undefined>} env
 */
function ensureStateKey(env) {
  const p = stateKeyPath(env);
  if (p === null) return;
  try {
    fs.lstatSync(p);
    return; // whatever is there is the module's to judge
  } catch (e) {
    if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'ENOENT') return;
  }
  const dir = path.posix.dirname(p);
  try {
    for (const d of [path.posix.dirname(dir), dir]) {
      try {
        fs.mkdirSync(d, { mode: 0o700 });
      } catch (e) {
        if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'EEXIST') throw e;
      }
    }
    const tmp = `${p}.new-${crypto.randomBytes(6).toString('hex')}`;
    const fd = fs.openSync(tmp, 'wx', 0o600);
    try {
      fs.fchmodSync(fd, 0o600); // whatever the umask
      fs.writeSync(fd, crypto.randomBytes(KEY_BYTES));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    try {
      fs.linkSync(tmp, p); // never replaces a key another run put first
    } catch (e) {
      if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'EEXIST') throw e;
    } finally {
      fs.unlinkSync(tmp);
    }
  } catch {
    // Left to the module.
  }
}

module.exports = { ensureStateKey, stateKeyPath, KEY_BYTES };
