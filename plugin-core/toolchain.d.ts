/** `${XDG_CACHE_HOME:-$HOME/.cache}/quavengen/toolchain`, where `npx quavengen-toolchain` installs protoc. */
export function toolchainDir(env?: NodeJS.ProcessEnv): string;

/** The toolchain directory's bin/, where its protoc is. */
export function toolchainBin(env?: NodeJS.ProcessEnv): string;

/**
 * Why the toolchain directory must not be used, in one line (a link, an entry owned by another user or
 * writable by its group or others, in it or the cache's quavengen directory), or null when it is the user's own.
 */
export function toolchainProblem(dir: string, uid?: number): string | null;
