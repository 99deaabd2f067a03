'use strict';
// Finding what a run needs: the generator (the bin option, the quavengen
// npm package, PATH) and a protoc that writes JavaScript (the user's own on
// PATH, else the toolchain cache when it is the user's own).
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { toolchainBin, toolchainDir, toolchainProblem } = require('./toolchain.js');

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
 * Which program to run, and the arguments that go before the run's own:
 * the bin option (a name looked up on PATH, a path taken against the
 * context), else the quavengen npm package's command when it resolves from
 * cwd, else quavengen on PATH.
 */
function findGenerator({ bin, cwd, context = cwd }) {
  if (bin !== undefined) {
    return bin.includes('/')
      ? { program: path.resolve(context, bin), args: [], kind: 'native', name: bin, from: 'option' }
      : { program: bin, args: [], kind: 'native', name: bin, from: 'option' };
  }
  let pkg;
  try {
    pkg = require.resolve('quavengen', { paths: [cwd] });
  } catch {
    return { program: 'quavengen', args: [], kind: 'native', name: 'quavengen', from: 'path' };
  }
  try {
    const mod = require(pkg);
    // The command says how to start it (node and the launcher for the
    // WebAssembly build); a package without one has a binary.
    const command = mod.command;
    if (command !== undefined) return { program: command.file, args: command.args, kind: command.kind, name: 'quavengen', from: 'package' };
    const { binPath } = mod;
    if (typeof binPath !== 'string' || binPath === '') throw new Error('it gives no binPath');
    return { program: binPath, args: [], kind: 'native', name: 'quavengen', from: 'package' };
  } catch (e) {
    // The launcher says itself what is missing (no platform package, say);
    // anything else is named by where it came from.
    const own = /^quavengen: /.test(e.message);
    const error = own ? e.message.slice('quavengen: '.length) : `the quavengen package at ${path.dirname(pkg)}: ${e.message}`;
    return { program: null, args: [], kind: 'native', name: 'quavengen', from: 'package', error };
  }
}

// What `protoc --version` says, by the file and its stamp: asked once per
// protoc for the life of the process, in a child of its own, so that the
// bundler's thread never waits for it.
const versions = new Map();

function versionOf(file, key) {
  if (!versions.has(key)) {
    versions.set(
      key,
      new Promise((resolve) => {
        execFile(file, ['--version'], { encoding: 'utf8', timeout: 10000 }, (err, stdout) => resolve(err ? '' : stdout));
      }),
    );
  }
  return versions.get(key);
}

/**
 * Whether the protoc at `file` surely writes no JavaScript: 3.21 and later
 * (21.x and later) dropped --js_out and need protoc-gen-js, which the PATH
 * given lacks. An answer it can't read counts as able.
 */
async function cannotWriteJs(file, pathVar) {
  if (onPath('protoc-gen-js', pathVar) !== null) return false;
  let key;
  try {
    const st = fs.statSync(file);
    key = `${file}\0${st.ino}\0${st.size}\0${st.mtimeMs}`;
  } catch {
    return false;
  }
  const m = /libprotoc (\d+)\.(\d+)/.exec(await versionOf(file, key));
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
async function toolchainEnv(env = process.env) {
  const out = { ...env };
  const bin = toolchainBin(env);
  if (!isExecutable(path.join(bin, 'protoc'))) return { env: out, note: null };
  const own = onPath('protoc', env.PATH);
  if (own !== null && !(await cannotWriteJs(own, env.PATH))) return { env: out, note: null };
  const problem = toolchainProblem(toolchainDir(env));
  if (problem) return { env: out, note: `quavengen: the toolchain cache is not used: ${problem}` };
  out.PATH = env.PATH ? `${bin}${path.delimiter}${env.PATH}` : bin;
  return { env: out, note: null };
}

/** A copy of `env` with the toolchain cache first on PATH when it should be (see toolchainEnv). */
async function generatorEnv(env = process.env) {
  return (await toolchainEnv(env)).env;
}

module.exports = { isExecutable, onPath, findGenerator, toolchainEnv, generatorEnv };
