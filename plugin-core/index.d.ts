/** The options every quavengen bundler plugin takes. Relative paths resolve against the bundler's root. */
export interface CommonOptions {
  /** The index file. Default "quaven.index". */
  index?: string;
  /** The output root; the tree goes to `<out>/lib`. Default: the bundler's root. */
  out?: string;
  /** Loader paths relative to `<out>/lib` (false: absolute). Default true. */
  rel?: boolean;
  /** The generator's working directory, from which imports resolve. Default: the bundler's root. */
  cwd?: string;
  /** Import roots, searched after the schema's directory and before `cwd`; each passed as `-I DIR`. */
  includes?: string[];
  /**
   * The generator: a name looked up on PATH, or a path (relative to the root).
   * Default: the `quavengen` npm package's binary when it resolves from `cwd`, else `quavengen` on PATH.
   */
  bin?: string;
  /** Further arguments, after the plugin's own, e.g. ["-j", "4"]. */
  args?: string[];
  /**
   * What writes the schemas' modules: "builtin" (default), the generator itself, with no toolchain;
   * "protoc", protoc with ts-protoc-gen (the toolchain cache goes on PATH as needed). Passed as `-compiler`.
   */
  compiler?: 'builtin' | 'protoc';
}

/** The names of the common options. */
export const commonOptions: readonly string[];

/** Throws a TypeError naming `pluginName` for an option of the wrong kind or an unknown one; `extra` names further options the caller checks itself. */
export function checkOptions(options: unknown, pluginName: string, extra?: string[]): asserts options is CommonOptions;

export interface ResolvedOptions {
  context: string;
  index: string;
  out: string;
  /** `<out>/lib` */
  libDir: string;
  rel: boolean;
  cwd: string;
  includes: string[];
  bin: string | undefined;
  args: string[];
  compiler: 'builtin' | 'protoc';
}

/** The common options with their defaults, paths absolute against `context`. */
export function resolveOptions(options: CommonOptions, context: string): ResolvedOptions;

export interface FoundGenerator {
  /** What to spawn: a path, or a name for PATH; null when the package gave none (see `error`). */
  program: string | null;
  /** The arguments that go before the run's own (node's launcher for the WebAssembly build). */
  args: string[];
  /** wasm: the WebAssembly build, whose paths on Windows are /<drive>/... (see wasi-paths). */
  kind: 'native' | 'wasm';
  /** How the user named it (the bin option, or "quavengen"). */
  name: string;
  /** option: the bin option; package: the quavengen npm package; path: quavengen on PATH. */
  from: 'option' | 'package' | 'path';
  /** Why the quavengen package gave no binary (its own text). */
  error?: string;
}

/**
 * The bin option when given (a name looked up on PATH, a path taken against `context`, default `cwd`);
 * else the `quavengen` package's `command` (or, from a package without one, its `binPath`) when it
 * resolves from `cwd`; else `quavengen` on PATH.
 */
export function findGenerator(options: { bin?: string; cwd: string; context?: string }): FoundGenerator;

export { toolchainBin, toolchainDir, toolchainProblem } from './toolchain';

/**
 * A copy of `env` with the toolchain cache first on PATH when it holds a protoc and PATH finds none, or only one
 * that writes no JavaScript (3.21 or later without protoc-gen-js; asked with `protoc --version` in a child, once
 * per protoc), and the cache is the user's own (see toolchainProblem).
 */
export function generatorEnv(env?: NodeJS.ProcessEnv): Promise<NodeJS.ProcessEnv>;

/** The generator's environment as generatorEnv gives it, and `note`: why the toolchain cache is not used when it would go first but is not the user's own. */
export function toolchainEnv(env?: NodeJS.ProcessEnv): Promise<{ env: NodeJS.ProcessEnv; note: string | null }>;

/** The generator's arguments: `-index`, `-out`, `-rel=`, `-compiler` when given, `-inputs` when given, `-I` per include, then `args`. */
export function generatorArgs(options: {
  index: string;
  out: string;
  rel?: boolean;
  compiler?: 'builtin' | 'protoc';
  includes?: string[];
  args?: string[];
  inputs?: string;
}): string[];

export interface Position {
  file: string;
  line: number;
  column: number;
}

/** The "FILE:LINE:COL: " at the start of a panic text. */
export function positionOf(text: string | null): Position | null;

export interface RunResult {
  /** Exit status 0, not stopped. */
  ok: boolean;
  code: number | null;
  signal: NodeJS.Signals | null;
  /** The last 1 MiB of stderr, from a line's start. */
  stderrTail: string;
  /** The text of the last `panic: ` line, without that prefix. */
  panic: string | null;
  position: Position | null;
  /** The absolute paths the run read, from its `-inputs` file; null when it wrote none. */
  inputs: string[] | null;
  generator: FoundGenerator;
  /** The generator could not be started. */
  spawnError?: Error & { code?: string };
  /** Ended by stop(). */
  stopped?: true;
}

export interface RunOptions {
  program: string | null;
  args: string[];
  cwd: string;
  /** The environment, or a promise of it: the run spawns once it is there. */
  env?: NodeJS.ProcessEnv | Promise<NodeJS.ProcessEnv>;
  /** Each line of stdout (the progress lines), as it comes. */
  onLine?: (line: string) => void;
  /** Runs with the same key (the output tree) never overlap: each waits for the one before. */
  key?: string;
  /** The file given as `-inputs`: removed before the run, read after it. */
  inputs?: string;
  /** What findGenerator found, for the error texts. */
  generator?: FoundGenerator;
  /** Called once a stopped run's process is gone, before `stop()` and `done` resolve: what it left is cleared here. */
  tidy?: () => void;
}

/** One run of the generator (no shell, stdin closed), queued behind the last run with its key. */
export class GeneratorRun {
  constructor(options: RunOptions);
  /** Resolves (never rejects) with how the run ended. */
  readonly done: Promise<RunResult>;
  /** Ends the run (SIGTERM, SIGKILL after `graceMs`, default 3000) and waits for it; a queued run never starts. */
  stop(graceMs?: number): Promise<void>;
}

/** `new GeneratorRun(options)`. */
export function runGenerator(options: RunOptions): GeneratorRun;

/** The one-line reason a run failed: the panic text, why it could not start, or how it ended. */
export function failureText(result: RunResult): string;

/** "quavengen: " + failureText, then the run's other stderr lines (the compiler's own). */
export function failureMessage(result: RunResult): string;

/** Where a schema error's FILE may be: itself when absolute, else among `known`, the entries' directories, `includes`, `cwd`. */
export function schemaCandidates(
  file: string,
  /** pathApi: the platform's path module, node:path unless told (path.win32 for Windows' rules). */
  where: { index: string; includes?: string[]; cwd: string; known?: string[]; pathApi?: typeof import('node:path') },
): string[];

export interface Report {
  ok: boolean;
  result: RunResult | null;
  /** The error text of a failure ("quavengen: ..."), null when ok. */
  message: string | null;
  /** What a good run printed on stderr, line by line. */
  warnings: string[];
  /** Every file to watch: the index, what this run read, and after a failure also what the last good run read. */
  watch: string[];
  /** The schema error's spot, `file` resolved to a path on disk where one was found. */
  position: Position | null;
  /** Every path the error's file may be (watched too). */
  files: string[];
}

/** The generator as a plugin drives it, one per plugin instance. */
export class Generator {
  constructor(options: CommonOptions, context: { context: string; onLine?: (line: string) => void; env?: NodeJS.ProcessEnv });
  /** The options resolved against the context. */
  readonly o: ResolvedOptions;
  /** Runs the generator once (after any run on the same output tree). */
  run(): Promise<Report>;
  /** Ends a run in progress and waits for it. */
  stop(): Promise<void>;
}
