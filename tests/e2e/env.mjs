// Where things are, and running a program with a time limit.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const e2eDir = path.dirname(fileURLToPath(import.meta.url));
export const rootDir = path.resolve(e2eDir, '../..');
export const exampleDir = path.join(rootDir, 'examples/chat');
export const toolchainBin = path.join(rootDir, '.toolchain/bin');
// Inside the repository, so that npx finds the plugin from there. The test
// files run at once, so each works in a directory of its own: e2e.test.mjs
// in workDir itself, which it empties first, every other in a sibling
// `${workDir}-<name>`.
export const workDir = process.env.QUAVEN_E2E_DIR || path.join(rootDir, 'build/e2e');
/** Where a test file keeps what it saves of a failure (screenshots). */
export const artifactDir = (name) => `${workDir}-${name}-artifacts`;
export const quavengen = process.env.QUAVENGEN || path.join(rootDir, 'build/quavengen');

// The real protoc first on PATH, as the README tells users to set it up.
export const toolEnv = {
  ...process.env,
  PATH: `${toolchainBin}${path.delimiter}${process.env.PATH}`,
};

export function run(cmd, args, { cwd = rootDir, timeoutMs = 120_000, env = toolEnv } = {}) {
  const r = spawnSync(cmd, args, {
    cwd,
    env,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: timeoutMs,
  });
  if (r.error) throw r.error;
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

export function mustRun(cmd, args, opts) {
  const r = run(cmd, args, opts);
  if (r.status !== 0) {
    throw new Error(`${cmd} ${args.join(' ')} failed (${r.signal || r.status}):\n${r.stdout}${r.stderr}`);
  }
  return r;
}

export function md5(bytes) {
  return createHash('md5').update(bytes).digest('hex');
}

export async function timed(times, what, fn) {
  const start = process.hrtime.bigint();
  try {
    return await fn();
  } finally {
    times[what] = Number(process.hrtime.bigint() - start) / 1e9;
  }
}
