'use strict';
// How the WebAssembly build sees the host's files. WASI paths are POSIX
// ones, so on Windows each drive is a directory of the root, C:\Users\me
// seen as /c/Users/me (one preopen per drive), and what the module prints
// or writes is mapped back the same way. Elsewhere the host's paths are the
// module's own: one preopen of /, nothing mapped.

const drive = /^([A-Za-z]):[\\/]/;

/**
 * The module's path for a host path: `C:\a\b` as `/c/a/b` on Windows; any
 * other path (relative, or elsewhere) unchanged.
 * @param {string} platform
 * @param {string} p
 * @returns {string}
 */
function guestPath(platform, p) {
  const m = platform === 'win32' ? drive.exec(p) : null;
  if (!m) return p;
  const rest = p.slice(m[0].length).replaceAll('\\', '/');
  return rest === '' ? `/${m[1].toLowerCase()}` : `/${m[1].toLowerCase()}/${rest}`;
}

/**
 * The host path for a path the module printed or wrote: on Windows
 * `/c/a/b` as `C:\a\b` (every absolute path the module sees is under a
 * drive's preopen); elsewhere, and for a relative path, unchanged.
 * @param {string} platform
 * @param {string} p
 * @returns {string}
 */
function hostPath(platform, p) {
  const m = platform === 'win32' ? /^\/([a-z])(?=\/|$)/.exec(p) : null;
  if (!m) return p;
  return `${m[1].toUpperCase()}:\\${p.slice(m[0].length + 1).replaceAll('/', '\\')}`;
}

/**
 * A line the module printed, with the file of a leading "FILE:LINE:COL: "
 * position as the host names it; any other line unchanged.
 * @param {string} platform
 * @param {string} line
 * @returns {string}
 */
function hostLine(platform, line) {
  const m = /^(.+?)(:\d+:\d+: )/.exec(line);
  return m ? hostPath(platform, m[1]) + line.slice(m[1].length) : line;
}

/**
 * A finished run of the module as the host sees it: the files it read, its
 * schema error's file, and the positions its panic and stderr lines start
 * with, mapped back. Nothing changes but on Windows.
 * @template {{ inputs: string[] | null, position: { file: string } | null, panic: string | null, stderrTail: string }} R
 * @param {string} platform
 * @param {R} result
 * @returns {R}
 */
function hostResult(platform, result) {
  if (platform !== 'win32') return result;
  const mapped = { ...result, stderrTail: result.stderrTail.split('\n').map((l) => hostLine(platform, l)).join('\n') };
  if (result.inputs) mapped.inputs = result.inputs.map((p) => hostPath(platform, p));
  if (result.position) mapped.position = { ...result.position, file: hostPath(platform, result.position.file) };
  if (result.panic !== null) mapped.panic = hostLine(platform, result.panic);
  return mapped;
}

// An argument as the module sees it: a host path, or the value of a
// `-flag=value` one, mapped; anything else as it is. Relative paths need
// no mapping: they resolve against PWD.
function guestArg(platform, a) {
  const flag = /^(--?[A-Za-z][A-Za-z0-9-]*=)(.*)$/s.exec(a);
  return flag ? flag[1] + guestPath(platform, flag[2]) : guestPath(platform, a);
}

/**
 * What the runner gives the module: its argv (the module's own file first),
 * its PWD, and the preopens (guest directory → host directory).
 * @param {string} platform
 * @param {{ wasmFile: string, args: string[], cwd: string }} run absolute wasmFile and cwd
 * @returns {{ argv: string[], pwd: string, preopens: Record<string, string> }}
 */
function moduleView(platform, { wasmFile, args, cwd }) {
  const argv = [wasmFile, ...args].map((a) => guestArg(platform, a));
  if (platform !== 'win32') return { argv, pwd: cwd, preopens: { '/': '/' } };
  // Every drive the run names: the working directory's, the module's own,
  // and those of the arguments.
  const preopens = {};
  for (const a of [cwd, wasmFile, ...args.map((x) => x.replace(/^--?[A-Za-z][A-Za-z0-9-]*=/, ''))]) {
    const m = drive.exec(a);
    if (m) preopens[`/${m[1].toLowerCase()}`] = `${m[1].toUpperCase()}:\\`;
  }
  return { argv, pwd: guestPath(platform, cwd), preopens };
}

module.exports = { guestPath, hostPath, hostLine, hostResult, moduleView };
