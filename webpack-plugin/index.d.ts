import type { Compiler } from 'webpack';

/**
 * Runs quavengen before every build (webpack, webpack --watch, the dev
 * server), watches the files it read, and reports a failed run as an error
 * of the compilation.
 */
declare class QuavengenPlugin {
  constructor(options?: QuavengenPlugin.QuavengenPluginOptions);
  apply(compiler: Compiler): void;
}

declare namespace QuavengenPlugin {
  /** Options of QuavengenPlugin. Relative paths resolve against webpack's `context`. */
  interface QuavengenPluginOptions {
    /** The index file. Default "quaven.index". */
    index?: string;
    /** The output root; the tree goes to `<out>/lib`. Default: the context. */
    out?: string;
    /** Loader paths relative to `<out>/lib` (false: absolute). Default true. */
    rel?: boolean;
    /** The generator's working directory, from which imports resolve. Default: the context. */
    cwd?: string;
    /** Import roots, searched after the schema's directory and before `cwd`; each passed as `-I DIR`. */
    includes?: string[];
    /** The generator: a name looked up on PATH, or a path (relative to the context). Default "quavengen". */
    bin?: string;
    /** Further arguments, after the plugin's own, e.g. ["-j", "4"]. */
    args?: string[];
  }
}

export = QuavengenPlugin;
