/**
 * The absolute path of the quavengen binary: the one the environment
 * variable QUAVENGEN_BINARY names (a relative path taken against the
 * working directory) when it is set, else the one of this platform's
 * package. Reading it throws an Error that says what to do when
 * QUAVENGEN_BINARY names nothing runnable, the platform package is not
 * installed (`npm install --omit=optional`) or the platform has none.
 */
export declare const binPath: string;
/** The version of this package and of the binary it brings. */
export declare const version: string;
