'use strict';
// The launcher as npm installs it: the package copied into an app's
// node_modules beside a platform package whose binary is a shell stub.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const pkgDir = path.join(__dirname, '..');

// Does what its first argument says: exit with a status, die by a signal,
// echo its arguments and standard input, or wait for a signal, note that
// it came and die by it.
const stub = `#!/bin/sh
case "$1" in
  exit) exit "$2" ;;
  kill) kill -"$2" $$; sleep 5; exit 99 ;;
  echo) shift; for a in "$@"; do printf '[%s]\\n' "$a"; done; cat; echo "to stderr" >&2; exit 0 ;;
  wait) trap "kill \$!; echo $2 >'$3'; trap - $2; kill -$2 \$\$" $2; echo ready; sleep 30 & wait; exit 97 ;;
esac
exit 98
`;

function makeApp(t, { platformPackage = true, mode = 0o755 } = {}) {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-launcher-'));
  t.after(() => fs.rmSync(app, { recursive: true, force: true }));
  const own = path.join(app, 'node_modules/quavengen');
  for (const f of ['package.json', 'index.js', 'bin', 'lib']) {
    fs.cpSync(path.join(pkgDir, f), path.join(own, f), { recursive: true });
  }
  if (platformPackage) {
    const plat = path.join(app, 'node_modules/@quavengen/linux-x64');
    fs.mkdirSync(path.join(plat, 'bin'), { recursive: true });
    fs.writeFileSync(path.join(plat, 'package.json'), '{"name":"@quavengen/linux-x64","version":"0.0.0"}\n');
    fs.writeFileSync(path.join(plat, 'bin/quavengen'), stub, { mode });
  }
  return { app, launcher: path.join(own, 'bin/quavengen.js'), index: path.join(own, 'index.js') };
}

function run(launcher, args, input = '') {
  return spawnSync(process.execPath, [launcher, ...args], { input, encoding: 'utf8', timeout: 20000 });
}

test('exit status and signal pass through', (t) => {
  const { launcher } = makeApp(t);
  const cases = [
    { args: ['exit', '0'], status: 0, signal: null },
    { args: ['exit', '3'], status: 3, signal: null },
    { args: ['exit', '255'], status: 255, signal: null },
    { args: ['kill', 'TERM'], status: null, signal: 'SIGTERM' },
    { args: ['kill', 'INT'], status: null, signal: 'SIGINT' },
    { args: ['kill', 'HUP'], status: null, signal: 'SIGHUP' },
    { args: ['kill', 'KILL'], status: null, signal: 'SIGKILL' },
    { args: ['kill', 'USR2'], status: null, signal: 'SIGUSR2' },
  ];
  for (const c of cases) {
    const r = run(launcher, c.args);
    assert.deepEqual({ status: r.status, signal: r.signal }, { status: c.status, signal: c.signal }, c.args.join(' '));
    assert.equal(r.stderr, '', c.args.join(' '));
  }
});

test('arguments and standard streams pass through unchanged', (t) => {
  const { launcher } = makeApp(t);
  const args = ['a b', '', '-index=x', 'ünï', '--'];
  const r = run(launcher, ['echo', ...args], 'line 1\nline 2\n');
  assert.equal(r.status, 0);
  assert.equal(r.stdout, `${args.map((a) => `[${a}]\n`).join('')}line 1\nline 2\n`);
  assert.equal(r.stderr, 'to stderr\n');
});

test('a signal sent to the launcher reaches the binary, and the launcher ends by it', async (t) => {
  const { app, launcher } = makeApp(t);
  for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const note = path.join(app, `got-${sig}`);
    const child = spawn(process.execPath, [launcher, 'wait', sig.slice(3), note], { stdio: ['ignore', 'pipe', 'pipe'] });
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
      child.on('exit', () => reject(new Error('launcher ended before the binary was ready')));
    });
    const start = Date.now();
    child.kill(sig);
    const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
    assert.deepEqual({ code, signal }, { code: null, signal: sig });
    assert.ok(Date.now() - start < 10000, `${sig}: the binary kept running`);
    assert.equal(fs.readFileSync(note, 'utf8'), `${sig.slice(3)}\n`);
  }
});

test('without a usable platform package: a clear error saying what to do', async (t) => {
  const cases = [
    { label: 'not installed', opts: { platformPackage: false }, want: /@quavengen\/linux-x64 is not installed.*--omit=optional.*npm install/ },
    { label: 'not executable', opts: { mode: 0o644 }, want: /@quavengen\/linux-x64 has no runnable bin\/quavengen.*npm install -D @quavengen\/linux-x64@/ },
  ];
  for (const c of cases) {
    const { launcher, index } = makeApp(t, c.opts);
    const r = run(launcher, ['exit', '0']);
    assert.equal(r.status, 1, c.label);
    assert.equal(r.stdout, '', c.label);
    assert.match(r.stderr, c.want, c.label);
    assert.equal(r.stderr.trim().split('\n').length, 1, c.label);
    // require() itself works; reading binPath throws the same text.
    const mod = require(index);
    assert.throws(() => mod.binPath, (e) => `${e.message}\n` === r.stderr, c.label);
  }
});

test('binPath names the installed binary; other platforms are told to build from source', (t) => {
  const { app, index } = makeApp(t);
  assert.equal(require(index).binPath, path.join(fs.realpathSync(app), 'node_modules/@quavengen/linux-x64/bin/quavengen'));
  const { binaryPath } = require(path.join(path.dirname(index), 'lib/platform.js'));
  for (const [platform, arch] of [['darwin', 'arm64'], ['win32', 'x64'], ['linux', 'arm']]) {
    assert.throws(() => binaryPath({ platform, arch }), new RegExp(`no quavengen binary for ${platform}-${arch}.*[Bb]uild it from source`));
  }
});

test('QUAVENGEN_BINARY runs in place of the platform package, and binPath names it', (t) => {
  const { app, launcher, index } = makeApp(t, { platformPackage: false });
  const own = path.join(app, 'own-build');
  fs.writeFileSync(own, stub, { mode: 0o755 });
  const env = { ...process.env, QUAVENGEN_BINARY: own };
  const r = spawnSync(process.execPath, [launcher, 'echo', 'x'], { env, input: '', encoding: 'utf8', timeout: 20000 });
  assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr }, { status: 0, stdout: '[x]\n', stderr: 'to stderr\n' });
  const p = spawnSync(process.execPath, ['-p', `require(${JSON.stringify(index)}).binPath`], { env, encoding: 'utf8' });
  assert.equal(p.stdout, `${own}\n`);
  const bad = spawnSync(process.execPath, [launcher, 'exit', '0'], { env: { ...env, QUAVENGEN_BINARY: `${own}.missing` }, encoding: 'utf8' });
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /^quavengen: QUAVENGEN_BINARY names .*own-build\.missing, which cannot be run \(ENOENT\)[^\n]*\n$/);
});
