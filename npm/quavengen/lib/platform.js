'use strict';
// Finds the generator: QUAVENGEN_BINARY when set, else the native package
// for this platform that npm installed beside this one as an optional
// dependency, else the WebAssembly package, run in process under node's
// WASI; picked at run time (there is no install script).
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

// The package for every platform that no native package fits, and for
// QUAVENGEN_WASM=1: one module that runs wherever Node runs.
const wasmPackage = '@quavengen/wasm32-wasi';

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
 * The native package for a platform, CPU and C library; null when there is
 * none.
 * @param {{ platform: string, arch: string, libc: string | null }} where
 * @param {{ pkg: string, platform: string, arch: string, libc: string[] | null }[]} [table]
 * @returns {string | null}
 */
function choosePackage({ platform, arch, libc }, table = natives) {
  const native = table.find(
    (n) => n.platform === platform && n.arch === arch && (n.libc === null || n.libc.includes(libc)),
  );
  return native?.pkg ?? null;
}

const omitted =
  'It is an optional dependency of quavengen, so npm leaves it out under --omit=optional ' +
  '(or --no-optional, or when a lockfile lacks it).';

/**
 * Which package runs the generator, from the host, QUAVENGEN_WASM and what
 * is installed: the native package when it is there, else the WebAssembly
 * one (also where a native package exists but was not installed, as when
 * the app was installed for another platform); QUAVENGEN_WASM=1 asks for
 * the WebAssembly one alone. An error is one line saying what to do.
 * @param {{ platform: string, arch: string, libc: string | null }} where
 * @param {{ QUAVENGEN_WASM?: string }} env
 * @param {(pkg: string) => boolean} installed
 * @returns {{ pkg: string, kind: 'native' | 'wasm' } | { error: string }}
 */
function pickPackage(where, env, installed) {
  const wasmAsked = env.QUAVENGEN_WASM ?? '';
  if (!['', '0', '1'].includes(wasmAsked)) {
    return { error: `quavengen: QUAVENGEN_WASM is ${JSON.stringify(wasmAsked)}; set it to 1 to run the WebAssembly build, or unset it.` };
  }
  if (wasmAsked === '1') {
    if (installed(wasmPackage)) return { pkg: wasmPackage, kind: 'wasm' };
    return {
      error: `quavengen: QUAVENGEN_WASM=1 asks for the WebAssembly package ${wasmPackage}, which is not installed. ${omitted} Install it: "npm install -D ${wasmPackage}@${version}", or unset QUAVENGEN_WASM.`,
    };
  }
  const native = choosePackage(where);
  if (native !== null && installed(native)) return { pkg: native, kind: 'native' };
  if (installed(wasmPackage)) return { pkg: wasmPackage, kind: 'wasm' };
  if (native !== null) {
    return {
      error: `quavengen: the binary package ${native} is not installed. ${omitted} Install it: "npm install" without --omit=optional, or "npm install -D ${native}@${version}".`,
    };
  }
  return {
    error:
      `quavengen: there is no native quavengen binary for ${where.platform}-${where.arch}, and the WebAssembly package ${wasmPackage} that serves it is not installed. ` +
      `${omitted} Install it: "npm install" without --omit=optional, or "npm install -D ${wasmPackage}@${version}".`,
  };
}

let hostLibc;
function detectLibc() {
  if (hostLibc === undefined) {
    hostLibc = libcOf(process.platform, process.platform === 'linux' ? process.report.getReport().header : undefined);
  }
  return hostLibc;
}

// Why `file` cannot be run (or, for a module, read), or null when it can.
function unusable(file, mode = fs.constants.X_OK) {
  try {
    fs.accessSync(file, mode);
    return fs.statSync(file).isFile() ? null : 'not a file';
  } catch (e) {
    return e.code ?? e.message;
  }
}

// The directory of an installed package beside this one, or null.
function packageDir(pkg) {
  try {
    return path.dirname(require.resolve(`${pkg}/package.json`));
  } catch {
    return null;
  }
}

/**
 * The generator: `file` a native executable (`kind` 'native') or a WASI
 * command module (`kind` 'wasm', a path ending in .wasm), `pkg` the package
 * it came from (null for QUAVENGEN_BINARY). Throws an Error saying what to
 * do when QUAVENGEN_BINARY names nothing usable, or no package serves this
 * platform. `where` defaults to this host.
 * @param {{ platform?: string, arch?: string, libc?: string | null }} [where]
 * @param {Record<string, string | undefined>} [env]
 * @returns {{ file: string, kind: 'native' | 'wasm', pkg: string | null }}
 */
function findGenerator(where = {}, env = process.env) {
  if (env.QUAVENGEN_BINARY) {
    const file = path.resolve(env.QUAVENGEN_BINARY);
    const kind = file.endsWith('.wasm') ? 'wasm' : 'native';
    const why = unusable(file, kind === 'wasm' ? fs.constants.R_OK : fs.constants.X_OK);
    if (why !== null) {
      throw new Error(`quavengen: QUAVENGEN_BINARY names ${file}, which cannot be run (${why}); point it at a quavengen binary, or unset it to use the platform package.`);
    }
    return { file, kind, pkg: null };
  }
  const platform = where.platform ?? process.platform;
  const arch = where.arch ?? process.arch;
  const libc = where.libc === undefined ? detectLibc() : where.libc;
  const picked = pickPackage({ platform, arch, libc }, env, (pkg) => packageDir(pkg) !== null);
  if ('error' in picked) throw new Error(picked.error);
  const dir = packageDir(picked.pkg);
  if (picked.kind === 'wasm') {
    const file = path.join(dir, 'quavengen.wasm');
    const why = unusable(file, fs.constants.R_OK);
    if (why !== null) {
      throw new Error(`quavengen: the WebAssembly package ${picked.pkg} has no readable quavengen.wasm (${why}); reinstall it: "npm install -D ${picked.pkg}@${version}".`);
    }
    return { file, kind: 'wasm', pkg: picked.pkg };
  }
  const file = path.join(dir, 'bin', 'quavengen');
  const why = unusable(file);
  if (why !== null) {
    throw new Error(`quavengen: the binary package ${picked.pkg} has no runnable bin/quavengen (${why}); reinstall it: "npm install -D ${picked.pkg}@${version}".`);
  }
  return { file, kind: 'native', pkg: picked.pkg };
}

/**
 * The generator's path (see findGenerator): a native executable, or under
 * the WebAssembly fallback the module.
 * @param {{ platform?: string, arch?: string, libc?: string | null }} [where]
 * @param {Record<string, string | undefined>} [env]
 * @returns {string}
 */
function binaryPath(where = {}, env = process.env) {
  return findGenerator(where, env).file;
}

module.exports = { binaryPath, choosePackage, findGenerator, libcOf, natives, pickPackage, wasmPackage };
