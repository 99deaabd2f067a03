import type { Plugin } from 'vite';
import type { CommonOptions } from '@quavengen/plugin-core';

/**
 * The plugin's options. Relative paths resolve against Vite's `root`.
 * - `index`: the index file, default "quaven.index"
 * - `out`: the output root, default Vite's root; the tree goes to `<out>/lib`
 * - `rel`: relative loader paths, default true
 * - `cwd`: the generator's working directory, default Vite's root
 * - `includes`: import roots, each passed as `-I DIR`
 * - `bin`: the generator, a name looked up on PATH or a path
 * - `args`: further arguments, after the plugin's own
 */
export type QuavengenOptions = CommonOptions;

/** A Vite plugin that runs quavengen on the dev server's start and before every build, and again when one of its inputs changes. */
export default function quavengen(options?: QuavengenOptions): Plugin;
