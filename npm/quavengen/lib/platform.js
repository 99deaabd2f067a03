'use strict';
// Finds the generator's binary: QUAVENGEN_BINARY when set, else the
// platform package that npm installed beside this one as an optional
// dependency, picked at run time (there is no install script).
const fs = require('node:fs');
const path = require('node:path');

// The native packages. `libc` lists the C libraries a package runs on;
// null means any: our binaries are fully static, so they run on a musl
// Linux (Alpine) as well as on glibc. A package linked against glibc would
// say ['glibc'] and then never be picked on musl.
const natives = [
  { pkg: '@quavengen/linux-x64', platform: 'linux', arch: 'x64', libc: null },
  { pkg: '@quavengen/linux-arm64', platform: 'linux', arch: 'arm64', libc: null },
];

// The package for every platform that no native package fits. None yet:
// a WebAssembly build, run in process, is meant to go here. Until then such
// platforms are told to build from source.
const fallback = null;

const { version } = require('../package.json');

/**
 * The C library of a Linux host from Node's own report header: a Node
 * built on glibc names its glibc, one built on musl names none. Elsewhere
 * null.
 * @param {string} platform
 * @param {{ glibcVersionRuntime?: string } | undefined} header
 * @returns {'glibc' | 'musl' | null}
 */
function libcOf(platform, header) {
  if (platform !== 'linux') return null;
  return typeof header?.glibcVersionRuntime === 'string' ? 'glibc' : 'musl';
}

/**
 * The package that serves a platform: the native one for its platform, CPU
 * and C library, else the fallback; null when there is neither.
 * @param {{ platform: string, arch: string, libc: string | null }} where
 * @param {{ pkg: string, platform: string, arch: string, libc: string[] | null }[]} [table]
 * @returns {string | null}
 */
function choosePackage({ platform, arch, libc }, table = natives) {
  const native = table.find(
    (n) => n.platform === platform && n.arch === arch && (n.libc === null || n.libc.includes(libc)),
  );
  return native?.pkg ?? fallback;
}

let hostLibc;
function detectLibc() {
  if (hostLibc === undefined) {
    hostLibc = libcOf(process.platform, process.platform === 'linux' ? process.report.getReport().header : undefined);
  }
  return hostLibc;
}

// Why `file` cannot be run, or null when it can.
function notRunnable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile() ? null : 'not a file';
  } catch (e) {
    return e.code ?? e.message;
  }
}

/**
 * The binary's absolute path; throws an Error saying what to do when
 * QUAVENGEN_BINARY names nothing runnable, or this platform has no package
 * or its package is not installed. `where` defaults to this host.
 * @param {{ platform?: string, arch?: string, libc?: string | null }} [where]
 * @param {Record<string, string | undefined>} [env]
 * @returns {string}
 */
function binaryPath(where = {}, env = process.env) {
  if (env.QUAVENGEN_BINARY) {
    const bin = path.resolve(env.QUAVENGEN_BINARY);
    const why = notRunnable(bin);
    if (why !== null) {
      throw new Error(`quavengen: QUAVENGEN_BINARY names ${bin}, which cannot be run (${why}); point it at a quavengen binary, or unset it to use the platform package.`);
    }
    return bin;
  }
  const platform = where.platform ?? process.platform;
  const arch = where.arch ?? process.arch;
  const libc = where.libc === undefined ? detectLibc() : where.libc;
  const pkg = choosePackage({ platform, arch, libc });
  if (pkg === null) {
    const have = natives.map((n) => `${n.platform}-${n.arch}`).join(', ');
    throw new Error(
      `quavengen: there is no quavengen binary for ${platform}-${arch} (packages exist for ${have}). ` +
        "Build it from source (see the project's README) and set QUAVENGEN_BINARY to its path, or give the build plugin's bin option its path.",
    );
  }
  let dir;
  try {
    dir = path.dirname(require.resolve(`${pkg}/package.json`));
  } catch {
    throw new Error(
      `quavengen: the binary package ${pkg} is not installed. It is an optional dependency of quavengen, ` +
        'so npm leaves it out under --omit=optional (or --no-optional, or when a lockfile lacks it). ' +
        `Install it: "npm install" without --omit=optional, or "npm install -D ${pkg}@${version}".`,
    );
  }
  const bin = path.join(dir, 'bin', 'quavengen');
  const why = notRunnable(bin);
  if (why !== null) {
    throw new Error(`quavengen: the binary package ${pkg} has no runnable bin/quavengen (${why}); reinstall it: "npm install -D ${pkg}@${version}".`);
  }
  return bin;
}

module.exports = { binaryPath, choosePackage, libcOf, natives };
