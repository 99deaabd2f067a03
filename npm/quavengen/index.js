'use strict';
const path = require('node:path');
const { findGenerator } = require('./lib/platform.js');
const { NODE_FLAGS } = require('./lib/wasi-run.js');

const launcher = path.join(__dirname, 'bin/quavengen.js');

module.exports = {
  /**
   * The generator's absolute path, read when first asked for: a missing
   * platform package throws here, with what to do, not at require time.
   */
  get binPath() {
    return findGenerator().file;
  },
  /** How to start one run as a child: the binary, or node with the launcher. */
  get command() {
    const { file, kind } = findGenerator();
    return kind === 'wasm'
      ? { file: process.execPath, args: [...NODE_FLAGS, launcher], kind }
      : { file, args: [], kind };
  },
  version: require('./package.json').version,
};
