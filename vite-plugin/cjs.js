// The generated tree mixes ES modules (index.js, zdialapp.js) with the
// compiler's CommonJS modules. A bundle build hands those to the bundler's
// CommonJS support; the dev server serves modules as they are, so there each
// CommonJS module of the tree becomes an ES module here: its requires become
// imports, and what it assigns to `exports` becomes named exports.
import fs from 'node:fs';
import path from 'node:path';

const requireRE = /\brequire\(\s*(['"])([^'"\n]+)\1\s*\)/g;

/** True when the module has import or export statements of its own. */
export function isEsModule(code) {
  return /^[ \t]*(?:import[\s{*'"]|export[\s{*])/m.test(code);
}

/** The distinct string arguments of `require(...)`, in order. */
export function requiresOf(code) {
  return [...new Set([...code.matchAll(requireRE)].map((m) => m[2]))];
}

// A relative require as a file, with the extension Node would add.
function requiredFile(from, spec) {
  if (!spec.startsWith('./') && !spec.startsWith('../')) return null;
  const file = path.resolve(path.dirname(from), spec);
  for (const f of [file, `${file}.js`]) if (fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  return null;
}

/**
 * The names the module exports, as far as its text tells: `exports.X =`,
 * the compiler's `goog.object.extend(exports, proto.<package>)` (the messages
 * it and the modules it requires declare in that package), and
 * `module.exports = require(...)` (the names of the module forwarded to).
 */
export function exportNames(code, file, seen = new Set()) {
  seen.add(file);
  const names = new Set();
  for (const m of code.matchAll(/^\s*(?:module\.)?exports\.([A-Za-z_$][\w$]*)\s*=/gm)) names.add(m[1]);
  const forward = /^\s*module\.exports\s*=\s*require\(\s*(['"])([^'"\n]+)\1\s*\)/m.exec(code);
  if (forward) {
    const target = requiredFile(file, forward[2]);
    if (target && !seen.has(target)) {
      for (const n of exportNames(fs.readFileSync(target, 'utf8'), target, seen)) names.add(n);
    }
  }
  for (const m of code.matchAll(/goog\.object\.extend\(\s*exports\s*,\s*proto\.([\w.]+)\s*\)/g)) {
    for (const n of packageSymbols(code, file, `proto.${m[1]}.`, new Set())) names.add(n);
  }
  names.delete('default');
  names.delete('__esModule');
  return names;
}

// The top-level symbols under `prefix` that the module and the tree modules
// it requires declare.
function packageSymbols(code, file, prefix, seen) {
  seen.add(file);
  const names = new Set();
  for (const m of code.matchAll(/goog\.exportSymbol\(\s*'([\w.]+)'/g)) {
    if (m[1].startsWith(prefix) && !m[1].slice(prefix.length).includes('.')) names.add(m[1].slice(prefix.length));
  }
  for (const spec of requiresOf(code)) {
    const dep = requiredFile(file, spec);
    if (dep && !seen.has(dep)) {
      for (const n of packageSymbols(fs.readFileSync(dep, 'utf8'), dep, prefix, seen)) names.add(n);
    }
  }
  return names;
}

/**
 * The CommonJS module `code` (at `file`) as an ES module: default export
 * `module.exports`, one named export per name `exportNames` finds.
 */
export function commonJsToEsm(code, file) {
  const specs = requiresOf(code);
  const head = specs.map((s, i) => `import * as __quaven_r${i} from ${JSON.stringify(s)};`);
  // What require() returns: a module's exports object. The dev server hands a
  // pre-bundled CommonJS package over as a namespace that is either the
  // exports object itself (marked __esModule) or has it as its default.
  head.push(
    'const __quaven_exports = (ns) => (ns && ns.__esModule ? ns : ns && "default" in ns ? ns.default : ns);',
    `const __quaven_required = { ${specs.map((s, i) => `${JSON.stringify(s)}: __quaven_r${i}`).join(', ')} };`,
    'const module = { exports: {} };',
    'function require(id) {',
    '  if (!(id in __quaven_required)) throw new Error(`Cannot find module "${id}" (only literal requires are supported)`);',
    '  return __quaven_exports(__quaven_required[id]);',
    '}',
    // The module's own scope: its `var`s stay its own, `this` is its exports.
    '(function (exports, require, module) {',
  );
  // All on the module's first line, so that its line numbers stay as they are.
  const lines = [head.join(' ') + code, '}).call(module.exports, module.exports, require, module);', 'export default module.exports;'];
  [...exportNames(code, file)].forEach((name, i) => {
    lines.push(`const __quaven_e${i} = module.exports[${JSON.stringify(name)}];`, `export { __quaven_e${i} as ${name} };`);
  });
  return lines.join('\n');
}
