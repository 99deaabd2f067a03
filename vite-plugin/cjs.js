// The generated tree mixes ES modules (index.js, zdialapp.js) with the
// compiler's CommonJS modules. A bundle build hands those to the bundler's
// CommonJS support; the dev server serves modules as they are, so there each
// CommonJS module of the tree becomes an ES module here: its requires become
// imports, and what it assigns to `exports` becomes named exports. What a
// module requires and exports is read from its syntax tree (acorn), not
// from its text.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

// Through require, for Plug'n'Play (see index.js).
const { parse, tokenizer } = createRequire(import.meta.url)('acorn');

const parseOptions = { ecmaVersion: 'latest', allowHashBang: true, allowReturnOutsideFunction: true };

// Whether `code` has import or export statements: an `import` or `export`
// token outside any bracket that is not a property name, `import(...)` or
// `import.meta`. Tokens, not a parse, so that a module the dev server will
// refuse anyway (an export of an undefined name, say) still counts as one.
function hasModuleSyntax(code) {
  let depth = 0;
  let prev = null;
  let pending = false;
  try {
    for (const token of tokenizer(code, { ...parseOptions, sourceType: 'script' })) {
      const label = token.type.label;
      if (pending) {
        if (label !== '(' && label !== '.') return true;
        pending = false;
      }
      if (depth === 0 && prev !== '.' && prev !== '?.') {
        if (label === 'export') return true;
        if (label === 'import') pending = true;
      }
      if (label === '{' || label === '${' || label === '(' || label === '[') depth++;
      else if (label === '}' || label === ')' || label === ']') depth--;
      prev = label;
    }
  } catch {
    return false;
  }
  return pending;
}

// The syntax tree of a module, as a script (CommonJS is sloppy code) or
// else as an ES module; null when it parses as neither: Vite then reports
// the syntax error itself.
function syntaxOf(code) {
  for (const sourceType of ['script', 'module']) {
    try {
      return parse(code, { ...parseOptions, sourceType });
    } catch {
      // the other kind, or nothing
    }
  }
  return null;
}

// Every node of the tree, in source order.
function* nodesOf(ast) {
  const stack = [ast];
  while (stack.length) {
    const node = stack.pop();
    yield node;
    const children = [];
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (Array.isArray(v)) {
        for (const c of v) if (c && typeof c.type === 'string') children.push(c);
      } else if (v && typeof v.type === 'string' && key !== 'loc') {
        children.push(v);
      }
    }
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
  }
}

const isName = (node, name) => node?.type === 'Identifier' && node.name === name;
const stringOf = (node) => (node?.type === 'Literal' && typeof node.value === 'string' ? node.value : null);

// `a.b.c` as ['a', 'b', 'c'], or null when it is anything else.
function dotted(node) {
  if (node?.type === 'Identifier') return [node.name];
  if (node?.type !== 'MemberExpression' || node.computed || node.property.type !== 'Identifier') return null;
  const head = dotted(node.object);
  return head && [...head, node.property.name];
}

// The name `exports.X` or `module.exports.X` (also with ['X']) assigns.
function exportedName(target) {
  if (target?.type !== 'MemberExpression') return null;
  const owner = dotted(target.object)?.join('.');
  if (owner !== 'exports' && owner !== 'module.exports') return null;
  if (!target.computed) return target.property.name;
  return stringOf(target.property);
}

const requireOf = (node) =>
  node?.type === 'CallExpression' && isName(node.callee, 'require') && node.arguments.length === 1 ? stringOf(node.arguments[0]) : null;

/**
 * What a CommonJS module's syntax says: the distinct string arguments of
 * its `require(...)` calls in order; the names it assigns on `exports`;
 * the module a top-level `module.exports = require(...)` forwards to; the
 * namespaces `goog.object.extend(exports, proto.<package>)` exports; the
 * symbols `goog.exportSymbol('<name>', ...)` declares (the compiler's way
 * of naming its messages).
 */
function factsOf(code) {
  const facts = { requires: [], exports: [], forward: null, extended: [], symbols: [] };
  const ast = syntaxOf(code);
  if (!ast) return facts;
  const requires = new Set();
  for (const node of nodesOf(ast)) {
    if (node.type === 'CallExpression') {
      const spec = requireOf(node);
      if (spec !== null) requires.add(spec);
      const callee = dotted(node.callee)?.join('.');
      if (callee === 'goog.object.extend' && isName(node.arguments[0], 'exports')) {
        const ns = dotted(node.arguments[1]);
        if (ns && ns[0] === 'proto') facts.extended.push(ns.join('.'));
      } else if (callee === 'goog.exportSymbol') {
        const name = stringOf(node.arguments[0]);
        if (name !== null) facts.symbols.push(name);
      }
    } else if (node.type === 'AssignmentExpression' && node.operator === '=') {
      const name = exportedName(node.left);
      if (name !== null) facts.exports.push(name);
    }
  }
  for (const stmt of ast.body) {
    const e = stmt.type === 'ExpressionStatement' ? stmt.expression : null;
    if (e?.type === 'AssignmentExpression' && dotted(e.left)?.join('.') === 'module.exports' && requireOf(e.right) !== null) {
      facts.forward = requireOf(e.right);
    }
  }
  facts.requires = [...requires];
  return facts;
}

// The facts of a file of the tree, read and parsed once per version of it.
const cache = new Map();
function factsOfFile(file) {
  const st = fs.statSync(file);
  const key = `${st.ino}:${st.size}:${st.mtimeMs}`;
  const hit = cache.get(file);
  if (hit?.key === key) return hit.facts;
  const facts = factsOf(fs.readFileSync(file, 'utf8'));
  cache.set(file, { key, facts });
  return facts;
}

/** True when the module has import or export statements of its own. */
export function isEsModule(code) {
  return hasModuleSyntax(code);
}

/** The distinct string arguments of `require(...)`, in order. */
export function requiresOf(code) {
  return factsOf(code).requires;
}

// A relative require as a file, with the extension Node would add.
function requiredFile(from, spec) {
  if (!spec.startsWith('./') && !spec.startsWith('../')) return null;
  const file = path.resolve(path.dirname(from), spec);
  for (const f of [file, `${file}.js`]) if (fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  return null;
}

/**
 * The names the module exports, as far as its syntax tells: `exports.X =`,
 * the compiler's `goog.object.extend(exports, proto.<package>)` (the messages
 * it and the modules it requires declare in that package), and
 * `module.exports = require(...)` (the names of the module forwarded to).
 */
export function exportNames(code, file, seen = new Set()) {
  return namesOf(factsOf(code), file, seen);
}

function namesOf(facts, file, seen) {
  seen.add(file);
  const names = new Set(facts.exports);
  if (facts.forward !== null) {
    const target = requiredFile(file, facts.forward);
    if (target && !seen.has(target)) {
      for (const n of namesOf(factsOfFile(target), target, seen)) names.add(n);
    }
  }
  for (const ns of facts.extended) {
    for (const n of packageSymbols(facts, file, `${ns}.`, new Set())) names.add(n);
  }
  names.delete('default');
  names.delete('__esModule');
  // Only names an export statement can take as they are.
  for (const n of names) if (!/^[A-Za-z_$][\w$]*$/.test(n)) names.delete(n);
  return names;
}

// The top-level symbols under `prefix` that the module and the tree modules
// it requires declare.
function packageSymbols(facts, file, prefix, seen) {
  seen.add(file);
  const names = new Set();
  for (const symbol of facts.symbols) {
    if (symbol.startsWith(prefix) && !symbol.slice(prefix.length).includes('.')) names.add(symbol.slice(prefix.length));
  }
  for (const spec of facts.requires) {
    const dep = requiredFile(file, spec);
    if (dep && !seen.has(dep)) {
      for (const n of packageSymbols(factsOfFile(dep), dep, prefix, seen)) names.add(n);
    }
  }
  return names;
}

/**
 * The CommonJS module `code` (at `file`) as an ES module: default export
 * `module.exports`, one named export per name `exportNames` finds.
 */
export function commonJsToEsm(code, file) {
  const facts = factsOf(code);
  const specs = facts.requires;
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
  [...namesOf(facts, file, new Set())].forEach((name, i) => {
    lines.push(`const __quaven_e${i} = module.exports[${JSON.stringify(name)}];`, `export { __quaven_e${i} as ${name} };`);
  });
  return lines.join('\n');
}
