/**
 * The absolute path of the quavengen binary for this platform. Reading it
 * throws an Error that says what to do when the platform package is not
 * installed (`npm install --omit=optional`) or the platform has none.
 */
export declare const binPath: string;
/** The version of this package and of the binary it brings. */
export declare const version: string;
