'use strict';
// Finds the generator's binary: the platform package that npm installed
// beside this one as an optional dependency.
const fs = require('node:fs');
const path = require('node:path');

// The platforms with a binary package, by `${process.platform}-${process.arch}`.
const packages = {
  'linux-x64': '@quavengen/linux-x64',
};

const { version } = require('../package.json');

/**
 * The binary's absolute path; throws an Error saying what to do when this
 * platform has no package or its package is not installed.
 * @param {{ platform?: string, arch?: string }} [where]
 * @returns {string}
 */
function binaryPath(where = {}) {
  const platform = `${where.platform ?? process.platform}-${where.arch ?? process.arch}`;
  const pkg = packages[platform];
  if (pkg === undefined) {
    throw new Error(
      `quavengen: there is no quavengen binary for ${platform} (packages exist for ${Object.keys(packages).join(', ')}). ` +
        "Build it from source (see the project's README), put it on PATH or give the build plugin's bin option its path, " +
        'and leave out the quavengen package.',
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
  try {
    fs.accessSync(bin, fs.constants.X_OK);
  } catch (e) {
    throw new Error(`quavengen: the binary package ${pkg} has no runnable bin/quavengen (${e.code ?? e.message}); reinstall it: "npm install -D ${pkg}@${version}".`);
  }
  return bin;
}

module.exports = { binaryPath, packages };
