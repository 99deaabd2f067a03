'use strict';
const { binaryPath } = require('./lib/platform.js');

module.exports = {
  /**
   * The generator's absolute path, read when first asked for: a missing
   * platform package throws here, with what to do, not at require time.
   */
  get binPath() {
    return binaryPath();
  },
  version: require('./package.json').version,
};
