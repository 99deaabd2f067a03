/**
 * The absolute path of the generator: the file the environment variable
 * QUAVENGEN_BINARY names (a relative path taken against the working
 * directory) when it is set, else the native binary of this platform's
 * package, else the WebAssembly module `quavengen.wasm` of
 * `@quavengen/wasm32-wasi` (a WASI command module, not an executable: start
 * it through `command`). Reading it throws an Error that says what to do
 * when QUAVENGEN_BINARY names nothing usable or no package that serves this
 * platform is installed (`npm install --omit=optional`).
 */
export declare const binPath: string;
/**
 * How to start one run of the generator as a child process: `file` with
 * `args` and then the run's own arguments. For a native binary, `file` is
 * `binPath` and `args` empty; for the WebAssembly module, `file` is
 * `process.execPath` and `args` this package's launcher, which runs the
 * module in that process. Throws as `binPath` does.
 */
export declare const command: { file: string; args: string[]; kind: 'native' | 'wasm' };
/** The version of this package and of the binary it brings. */
export declare const version: string;
