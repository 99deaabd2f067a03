// A local registry for the package tests: verdaccio on a free port of
// 127.0.0.1 with the npm registry as its uplink for everything but our own
// names, which only what was packed and published here can answer.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const rootDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const version = fs.readFileSync(path.join(rootDir, 'CMakeLists.txt'), 'utf8').match(/project\(quavengen VERSION ([0-9.]+)/)[1];

// PATH as on a user's machine: where node is, and the system's directories;
// nothing of the checkout.
export function userPath(first = []) {
  return [...first, path.dirname(process.execPath), '/usr/local/bin', '/usr/bin', '/bin']
    .filter((d, i, all) => all.indexOf(d) === i)
    .join(path.delimiter);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * The packed packages: QUAVEN_NPM_PACK_DIR when set, else packed into
 * `scratch/pack` (one packing at a time: the Release build is shared).
 */
export function packDir(scratch) {
  if (process.env.QUAVEN_NPM_PACK_DIR) return path.resolve(process.env.QUAVEN_NPM_PACK_DIR);
  const dir = path.join(scratch, 'pack');
  const script = path.join(rootDir, 'scripts/npm-pack.sh');
  // The script itself is the lock.
  const r = spawnSync('flock', [script, script, dir], {
    cwd: rootDir,
    encoding: 'utf8',
    timeout: 3_600_000,
  });
  assert.equal(r.status, 0, `npm-pack.sh failed:\n${r.stdout}${r.stderr}`);
  return dir;
}

/**
 * Starts verdaccio with its storage under `dir`, makes a user to publish
 * as and publishes every package of `packed` at this version. Resolves to
 * its url, the user's token, stop() and its log so far.
 */
export async function startRegistry(dir, packed) {
  const port = await freePort();
  fs.mkdirSync(dir, { recursive: true });
  const uplink = spawnSync('npm', ['config', 'get', 'registry'], { cwd: dir, encoding: 'utf8' }).stdout.trim();
  const local = '{ access: $all, publish: $authenticated }';
  fs.writeFileSync(
    path.join(dir, 'config.yaml'),
    [
      `storage: ${path.join(dir, 'storage')}`,
      `auth: { htpasswd: { file: ${path.join(dir, 'htpasswd')} } }`,
      `uplinks: { upstream: { url: ${JSON.stringify(uplink)}, timeout: 60s } }`,
      'packages:',
      `  'quavengen': ${local}`,
      `  'quavengen-*': ${local}`,
      `  '@quavengen/*': ${local}`,
      `  '@quaven/proxy': ${local}`,
      `  '**': { access: $all, proxy: upstream }`,
      'log: { type: stdout, format: pretty, level: warn }',
      '',
    ].join('\n'),
  );
  const bin = path.join(rootDir, 'node_modules/verdaccio/bin/verdaccio');
  const child = spawn(process.execPath, [bin, '--config', path.join(dir, 'config.yaml'), '--listen', `127.0.0.1:${port}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  try {
    return await prepare(child, `http://127.0.0.1:${port}/`, dir, packed, () => log);
  } catch (e) {
    // The caller gets no handle to stop it with.
    child.kill();
    throw e;
  }
}

async function prepare(child, url, dir, packed, log) {
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`verdaccio ended (${child.exitCode}):\n${log()}`);
    try {
      if ((await fetch(`${url}-/ping`)).ok) break;
    } catch {}
    if (i > 300) throw new Error(`verdaccio did not answer at ${url}:\n${log()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  // A user to publish as; the registry hands back its token.
  const res = await fetch(`${url}-/user/org.couchdb.user:tester`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'tester', password: 'tester-password' }),
  });
  const { token } = await res.json();
  assert.ok(token, `no token from verdaccio (${res.status})`);
  const npmrc = path.join(dir, 'npmrc');
  fs.writeFileSync(npmrc, `registry=${url}\n${url.replace(/^http:/, '')}:_authToken=${token}\n`);
  const publishEnv = { HOME: process.env.HOME, PATH: userPath(), npm_config_userconfig: npmrc, npm_config_update_notifier: 'false' };
  for (const f of fs.readdirSync(packed).filter((f) => f.endsWith(`-${version}.tgz`))) {
    const r = spawnSync('npm', ['publish', path.join(packed, f)], { cwd: dir, env: publishEnv, encoding: 'utf8', timeout: 120_000 });
    assert.equal(r.status, 0, `npm publish ${f} failed:\n${r.stdout}${r.stderr}`);
  }
  return { child, url, token, npmrc, stop: () => child.kill(), log };
}
