'use strict';
// A failed run as bundlers report it: one line of text (the panic, or why
// the generator did not run or how it ended), the schema's position, and
// where that schema's file may be.
const fs = require('node:fs');
const path = require('node:path');

const installHint =
  'Install it with "npm install -D quavengen", or build it from the quavengen repository and put its bin ' +
  "directory on PATH, or set the plugin's bin option to its path.";

/** The first "FILE:LINE:COL: message" of a panic text, if any. */
function positionOf(text) {
  const m = /^(.+?):(\d+):(\d+): /.exec(text ?? '');
  return m ? { file: m[1], line: Number(m[2]), column: Number(m[3]) } : null;
}

/** What ended a run, in one line: the panic text, or why it did not run or how it ended. */
function failureText(result) {
  if (result.spawnError) {
    const e = result.spawnError;
    const g = result.generator;
    if (g.from === 'package' && g.program === null) return g.error;
    const named = g.from === 'option' ? `"${g.name}" (the plugin's bin option)` : `"${g.name}"`;
    if (e.code === 'ENOENT' || e.code === 'EACCES') {
      const where = {
        option: g.program === g.name ? 'on PATH' : `at ${g.program}`,
        package: `at ${g.program} (the quavengen npm package's binPath)`,
        path: 'on PATH, and no quavengen npm package resolves from the working directory',
      }[g.from];
      const what = e.code === 'ENOENT' ? `was not found ${where}` : `is not executable (${where})`;
      return `the generator ${named} ${what}. ${installHint}`;
    }
    return `cannot run ${named}: ${e.message}`;
  }
  if (result.stopped) return 'stopped: the bundler is shutting down';
  if (result.panic !== null) return result.panic;
  return result.signal ? `killed by ${result.signal}` : `exited with status ${result.code}`;
}

/**
 * The error message of a failed run: "quavengen: " and the failure's line,
 * then the other lines it printed on stderr (the compiler's own).
 */
function failureMessage(result) {
  const lines = result.stderrTail.split('\n').filter((l) => l !== '');
  if (result.panic !== null) lines.splice(lines.findLastIndex((l) => l.startsWith('panic: ')), 1);
  return [`quavengen: ${failureText(result)}`, ...lines].join('\n');
}

/**
 * Where the file of a schema error may be, most likely first: an entry's
 * FILE is absolute, an import's is its name as written, found among the files
 * read before, under an entry's directory, an import root or the working
 * directory. `pathApi` is the platform's path module (path.win32 in tests).
 */
function schemaCandidates(file, { index, includes = [], cwd, known = [], pathApi = path }) {
  if (pathApi.isAbsolute(file)) return [file];
  const fromKnown = known.filter((p) => endsWithFile(pathApi, p, file));
  const dirs = [...entryDirs(index, pathApi), ...includes, cwd];
  const found = dirs.map((d) => pathApi.resolve(d, file)).filter((p) => fs.existsSync(p));
  return [...new Set([...fromKnown, ...found])];
}

/**
 * Whether the path `p` ends in the file named `file`. Import names are
 * written with "/" even on Windows, where the files read are named with
 * "\\" (or both): there both sides count either as a separator.
 */
function endsWithFile(pathApi, p, file) {
  if (pathApi.sep === '/') return p.endsWith('/' + file);
  const slashes = (s) => s.replaceAll('\\', '/');
  return slashes(p).endsWith('/' + slashes(file));
}

function entryDirs(index, pathApi) {
  try {
    const parsed = JSON.parse(fs.readFileSync(index, 'utf8'));
    const key = Object.keys(parsed).find((k) => k.toLowerCase() === 'protos');
    return (parsed[key] ?? [])
      .filter((e) => e && typeof e.path === 'string')
      .map((e) => pathApi.dirname(pathApi.resolve(pathApi.dirname(index), e.path)));
  } catch {
    return [];
  }
}

module.exports = { positionOf, failureText, failureMessage, schemaCandidates };
