'use strict';
// What every bundler plugin of quavengen does alike, one module per job:
// the options (options.js), finding the generator and a protoc
// (locate.js, toolchain.js), running the generator (run.js), turning a
// failed run into one line with the schema's position (errors.js), and the
// generator as a plugin drives it (generator.js).
const { commonOptions, checkOptions, resolveOptions } = require('./options.js');
const { findGenerator, toolchainEnv, generatorEnv } = require('./locate.js');
const { toolchainBin, toolchainDir, toolchainProblem } = require('./toolchain.js');
const { generatorArgs, GeneratorRun, runGenerator } = require('./run.js');
const { positionOf, failureText, failureMessage, schemaCandidates } = require('./errors.js');
const { Generator } = require('./generator.js');

module.exports = {
  commonOptions,
  checkOptions,
  resolveOptions,
  findGenerator,
  toolchainBin,
  toolchainDir,
  toolchainProblem,
  toolchainEnv,
  generatorEnv,
  generatorArgs,
  positionOf,
  GeneratorRun,
  runGenerator,
  failureText,
  failureMessage,
  schemaCandidates,
  Generator,
};
