import type { CommonOptions } from '@quavengen/plugin-core';

/**
 * Runs quavengen before every build (webpack or Rspack: build, watch, the
 * dev server), watches the files it read, and reports a failed run as an
 * error of the compilation.
 */
declare class QuavengenPlugin {
  constructor(options?: QuavengenPlugin.QuavengenPluginOptions);
  /** Takes webpack's or Rspack's compiler; its classes come from `compiler.webpack`. */
  apply(compiler: any): void;
}

declare namespace QuavengenPlugin {
  /** Options of QuavengenPlugin. Relative paths resolve against the compiler's `context`. */
  type QuavengenPluginOptions = CommonOptions;
}

export = QuavengenPlugin;
