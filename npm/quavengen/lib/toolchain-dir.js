'use strict';
const os = require('node:os');
const path = require('node:path');

/**
 * Where `quavengen-toolchain` installs protoc: the per-user cache,
 * ${XDG_CACHE_HOME:-$HOME/.cache}/quavengen/toolchain (protoc in its bin/).
 * @param {NodeJS.ProcessEnv} [env]
 * @returns {string}
 */
function toolchainDir(env = process.env) {
  const cache = env.XDG_CACHE_HOME || path.join(env.HOME || os.homedir(), '.cache');
  return path.join(cache, 'quavengen', 'toolchain');
}

module.exports = { toolchainDir };
