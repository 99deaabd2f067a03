'use strict';
// Where `npx quavengen-toolchain` keeps protoc, and whether what is there
// may be run: the plugins put it first on the generator's PATH, so a cache
// that someone else can write to would run their program as this user.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

/**
 * The toolchain directory: ${XDG_CACHE_HOME:-$HOME/.cache}/quavengen/toolchain
 * (protoc in its bin/).
 * @param {NodeJS.ProcessEnv} [env]
 * @returns {string}
 */
function toolchainDir(env = process.env) {
  const cache = env.XDG_CACHE_HOME || path.join(env.HOME || os.homedir(), '.cache');
  return path.join(cache, 'quavengen', 'toolchain');
}

/** The directory the toolchain's protoc is in. */
function toolchainBin(env = process.env) {
  return path.join(toolchainDir(env), 'bin');
}

// Why one entry is not the user's own, or null. Links are refused, but for
// the unpacked packages' own links to a file beside them
// (libprotoc.so.23 -> libprotoc.so.23.0.4).
function entryProblem(file, st, uid, linkMayStay) {
  if (st.uid !== uid) return `${file} is owned by uid ${st.uid}, not by this user (uid ${uid})`;
  if (st.isSymbolicLink()) {
    if (linkMayStay && !fs.readlinkSync(file).includes('/')) return null;
    return `${file} is a symbolic link`;
  }
  if ((st.mode & 0o022) !== 0) {
    return `${file} is writable by its group or others (mode ${(st.mode & 0o7777).toString(8).padStart(4, '0')})`;
  }
  return null;
}

/**
 * Why the toolchain directory `dir` must not be used, in one line, or null
 * when it (and the quavengen directory of the cache it is in) and
 * everything in it is this user's own: owned by the user, writable by no
 * one else, no symbolic link. A directory that does not exist yet is fine.
 * @param {string} dir
 * @param {number} [uid]
 * @returns {string | null}
 */
function toolchainProblem(dir, uid = process.getuid()) {
  const lstat = (file) => {
    try {
      return fs.lstatSync(file);
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
  };
  try {
    for (const top of [path.dirname(dir), dir]) {
      const st = lstat(top);
      if (st === null) return null;
      const problem = entryProblem(top, st, uid, false) ?? (st.isDirectory() ? null : `${top} is not a directory`);
      if (problem) return problem;
    }
    const packages = path.join(dir, 'protobuf');
    const walk = (d) => {
      for (const name of fs.readdirSync(d)) {
        const file = path.join(d, name);
        const st = fs.lstatSync(file);
        const problem = entryProblem(file, st, uid, d.startsWith(packages + path.sep) || d === packages);
        if (problem) return problem;
        if (st.isDirectory()) {
          const inner = walk(file);
          if (inner) return inner;
        }
      }
      return null;
    };
    return walk(dir);
  } catch (e) {
    return `${dir} cannot be checked: ${e.message}`;
  }
}

module.exports = { toolchainDir, toolchainBin, toolchainProblem };
