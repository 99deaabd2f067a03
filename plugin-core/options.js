'use strict';
// The options every quavengen bundler plugin takes: checked, and resolved
// against the bundler's root.
const path = require('node:path');

const commonOptions = ['index', 'out', 'rel', 'cwd', 'bin', 'args', 'includes', 'compiler'];

// What writes the schemas' modules: in the generator's own process, or protoc
// with the TypeScript plugin (the toolchain).
const compilers = ['builtin', 'protoc'];

/**
 * Throws a TypeError naming the plugin for an option of the wrong kind.
 * `extra` names further options the plugin checks itself.
 */
function checkOptions(options, pluginName, extra = []) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${pluginName}: options must be an object`);
  }
  const known = [...commonOptions, ...extra];
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) throw new TypeError(`${pluginName}: unknown option "${key}" (known: ${known.join(', ')})`);
  }
  for (const key of ['index', 'out', 'cwd', 'bin']) {
    if (options[key] !== undefined && (typeof options[key] !== 'string' || options[key] === '')) {
      throw new TypeError(`${pluginName}: option "${key}" must be a non-empty string`);
    }
  }
  if (options.compiler !== undefined && !compilers.includes(options.compiler)) {
    throw new TypeError(`${pluginName}: option "compiler" must be ${compilers.map((c) => `"${c}"`).join(' or ')}`);
  }
  if (options.rel !== undefined && typeof options.rel !== 'boolean') {
    throw new TypeError(`${pluginName}: option "rel" must be true or false`);
  }
  for (const key of ['args', 'includes']) {
    const v = options[key];
    if (v !== undefined && !(Array.isArray(v) && v.every((s) => typeof s === 'string' && s !== ''))) {
      throw new TypeError(`${pluginName}: option "${key}" must be an array of non-empty strings`);
    }
  }
}

/** The common options as absolute paths against the bundler's root. */
function resolveOptions(options, context) {
  const abs = (p) => path.resolve(context, p);
  const out = abs(options.out ?? '.');
  return {
    context,
    index: abs(options.index ?? 'quaven.index'),
    out,
    libDir: path.join(out, 'lib'),
    rel: options.rel ?? true,
    cwd: abs(options.cwd ?? '.'),
    includes: (options.includes ?? []).map(abs),
    bin: options.bin,
    args: options.args ?? [],
    compiler: options.compiler ?? 'builtin',
  };
}

module.exports = { commonOptions, checkOptions, resolveOptions };
