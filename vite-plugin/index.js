// Runs quavengen on the dev server's start and before a build, and again
// whenever one of the files it read changes; serves the generated tree to
// the dev server and the build as they need it.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { commonJsToEsm, isEsModule } from './cjs.js';
import { assetName, parseProgramRequest, programId, requestOfId } from './program.js';
import { RunQueue } from './queue.js';

// Packages come in through require: a CommonJS vite.config.js loads this
// module with require(), and Node then resolves its imports by itself, past
// the resolver hooks that Yarn's Plug'n'Play installs (it sees no
// node_modules there). A require goes through Plug'n'Play either way.
const require = createRequire(import.meta.url);
const { checkOptions, resolveOptions, Generator } = require('@quavengen/plugin-core');
const pluginName = 'quavengen-vite-plugin';

/** @typedef {import('./index').QuavengenOptions} QuavengenOptions */

/** A few lines of `file` around LINE:COL with a caret under the spot, or undefined. */
export function codeFrame(file, line, column) {
  let lines;
  try {
    lines = fs.readFileSync(file, 'utf8').split('\n');
  } catch {
    return undefined;
  }
  if (line < 1 || line > lines.length + 1) return undefined;
  const first = Math.max(1, line - 2);
  const last = Math.min(lines.length, line + 1);
  const width = String(last).length;
  const out = [];
  for (let n = first; n <= last; n++) {
    out.push(`${n === line ? '>' : ' '} ${String(n).padStart(width)} | ${lines[n - 1] ?? ''}`);
    if (n === line) out.push(`  ${' '.repeat(width)} | ${' '.repeat(Math.max(0, column - 1))}^`);
  }
  return out.join('\n');
}

/** A failed run as an error Vite shows: the message, and the schema's spot as `id` and `loc`. */
export function viteError(report) {
  const error = { message: report.message, stack: '', plugin: 'quavengen' };
  if (report.position) {
    const { file, line, column } = report.position;
    error.id = file;
    error.loc = { file, line, column };
    const frame = codeFrame(file, line, column);
    if (frame) error.frame = frame;
  }
  return error;
}

/** Whether `file` lies inside the directory `dir`. */
export function isInside(dir, file) {
  const rel = path.relative(dir, file);
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel);
}

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A path with its links resolved, when it exists.
function realPath(file) {
  try {
    return fs.realpathSync.native(file);
  } catch {
    return file;
  }
}

/** Whether `a` and `b` name one file, as written or once links are resolved. */
export function sameFile(a, b) {
  return a === b || realPath(a) === realPath(b);
}

/**
 * @param {QuavengenOptions} [options]
 * @returns {import('vite').Plugin}
 */
export default function quavengen(options = {}) {
  checkOptions(options, pluginName);

  let config;
  let generator;
  let libDir;
  let queue;
  let server = null;
  // What the last run read: a change to any of these runs the generator again.
  let watched = new Set();
  // The last run's failure as Vite shows it, until a run succeeds.
  let failure = null;
  // Dev: the programs' asset URLs and their files.
  const assets = new Map();
  // The files the last runs read (the good one and the latest): the
  // programs the index names are among them. A loader request of the
  // registry is served only for one of these.
  let read = new Set();
  let readReal = null;
  // The program ids handed out for the registry's requests: only these load.
  const programIds = new Set();
  let closed = false;

  const inTree = (file) => isInside(libDir, file);

  const isRegistry = (importer) => importer !== undefined && sameFile(importer.split('?')[0], path.join(libDir, 'zdialapp.js'));

  const isProgram = (file) => {
    if (read.has(file)) return true;
    readReal ??= new Set([...read].map(realPath));
    return readReal.has(realPath(file));
  };

  // What the index names: the generator lists it with the rest of what it read.
  const noteRead = (report) => {
    const lists = [generator.lastGood, report.result?.inputs].filter(Array.isArray);
    read = new Set(lists.flat().filter((f) => f !== generator.o.index));
    readReal = null;
  };

  const invalidateTree = () => {
    const graphs = server.environments
      ? Object.values(server.environments).map((e) => e.moduleGraph)
      : [server.moduleGraph];
    for (const graph of graphs) {
      for (const [id, mod] of graph.idToModuleMap) {
        if ((mod.file && inTree(mod.file)) || requestOfId(id)) graph.invalidateModule(mod);
      }
    }
  };

  // Dev: what a run means for the server and the page.
  const settleDev = (report) => {
    const added = report.watch.filter((f) => !watched.has(f));
    watched = new Set(report.watch);
    if (added.length) server.watcher.add(added);
    invalidateTree();
    if (report.ok) {
      failure = null;
      server.ws.send({ type: 'full-reload', path: '*' });
    } else {
      failure = viteError(report);
      config.logger.error(report.message, { timestamp: true });
      server.ws.send({ type: 'error', err: failure });
    }
  };

  return {
    name: 'quavengen',
    // Before Vite's resolver, which would take the registry's loader
    // requests for a package's files.
    enforce: 'pre',

    config(user) {
      const root = user.root ? path.resolve(user.root) : process.cwd();
      const tree = resolveOptions(options, root).libDir;
      // The build hands the tree's CommonJS modules to the bundler's
      // CommonJS support, as it does those of node_modules.
      const treeRE = new RegExp(`^${escapeRegExp(tree.split(path.sep).join('/'))}/`);
      return { build: { commonjsOptions: { include: [/node_modules/, treeRE] } } };
    },

    configResolved(resolved) {
      config = resolved;
      generator = new Generator(options, {
        context: resolved.root,
        onLine: (line) => resolved.logger.info(`[quavengen] ${line}`, { timestamp: true }),
      });
      libDir = generator.o.libDir;
      queue = new RunQueue(async () => {
        const report = await generator.run();
        noteRead(report);
        for (const line of report.warnings) resolved.logger.warn(`[quavengen] ${line}`, { timestamp: true });
        if (server && !closed) settleDev(report);
        return report;
      });
    },

    async configureServer(devServer) {
      server = devServer;
      devServer.watcher.on('all', (_event, file) => {
        if (!closed && watched.has(path.resolve(file))) queue.request();
      });
      // A page that connects while the schemas are broken sees the error too.
      devServer.ws.on('connection', () => {
        if (failure) devServer.ws.send({ type: 'error', err: failure });
      });
      devServer.middlewares.use((req, res, next) => {
        if (req.method !== 'GET' && req.method !== 'HEAD') return next();
        const file = assets.get(decodeURIComponent(new URL(req.url, 'http://localhost').pathname));
        if (!file) return next();
        fs.readFile(file, (err, bytes) => {
          if (err) return next();
          res.setHeader('Content-Type', 'application/octet-stream');
          res.setHeader('Cache-Control', 'no-cache');
          res.end(req.method === 'HEAD' ? undefined : bytes);
        });
      });
      // The first run, before the server serves or scans anything.
      await queue.request();
    },

    async buildStart() {
      if (config.command !== 'build') return;
      const report = await queue.request();
      for (const file of report.watch) this.addWatchFile(file);
      if (!report.ok) this.error(viteError(report));
    },

    // The run after an edit reloads the page once the whole tree is written;
    // the tree's own changes start nothing.
    handleHotUpdate({ file }) {
      if (inTree(file)) return [];
    },

    // Only the registry's own requests for the index's programs: anything
    // else (a request sent to the dev server by hand, say) is left to Vite,
    // whose file-serving rules refuse it.
    resolveId(id, importer) {
      const request = parseProgramRequest(id, importer);
      if (!request || !isRegistry(importer) || !isProgram(request.file)) return null;
      const pid = programId(request);
      programIds.add(pid);
      return pid;
    },

    load(id) {
      const request = requestOfId(id);
      if (!request || !programIds.has(id) || !isProgram(request.file)) return null;
      let bytes;
      try {
        bytes = fs.readFileSync(request.file);
      } catch (e) {
        this.error(`quavengen: cannot read the program ${request.file}: ${e.message}`);
      }
      const name = assetName(request, bytes);
      if (config.command === 'build') {
        // An asset under its own name, never inlined whatever its size.
        const ref = this.emitFile({ type: 'asset', fileName: name, source: bytes });
        return `export default import.meta.ROLLUP_FILE_URL_${ref};\n`;
      }
      const url = `${config.base}${name}`;
      assets.set(url, request.file);
      return `export default ${JSON.stringify(url)};\n`;
    },

    transform(code, id) {
      if (config.command !== 'serve') return null;
      const file = id.split('?')[0];
      if (!file.endsWith('.js') || !inTree(file) || isEsModule(code)) return null;
      return { code: commonJsToEsm(code, file), map: null };
    },

    async closeBundle() {
      if (server) closed = true;
      await generator?.stop();
    },
  };
}
