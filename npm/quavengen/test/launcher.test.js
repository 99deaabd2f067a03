'use strict';
// The launcher as npm installs it: the package copied into an app's
// node_modules beside a platform package whose binary is a shell stub, or
// beside the WebAssembly package with the real module.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const pkgDir = path.join(__dirname, '..');
// The generator itself, for what only it does (scripts/build.sh build).
const quavengen = process.env.QUAVENGEN || path.join(pkgDir, '../../build/quavengen');
// The WebAssembly build (scripts/wasi-build.sh build-wasm).
const wasmModule = process.env.QUAVENGEN_WASM_MODULE || path.join(pkgDir, '../../build-wasm/quavengen.wasm');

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

function makeApp(t, { platformPackage = true, mode = 0o755, binary, wasm } = {}) {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-launcher-'));
  t.after(() => fs.rmSync(app, { recursive: true, force: true }));
  const own = path.join(app, 'node_modules/quavengen');
  for (const f of ['package.json', 'index.js', 'bin', 'lib']) {
    fs.cpSync(path.join(pkgDir, f), path.join(own, f), { recursive: true });
  }
  // Its dependency, as the checkout has it.
  fs.mkdirSync(path.join(app, 'node_modules/@quavengen'), { recursive: true });
  fs.symlinkSync(path.join(pkgDir, '../../plugin-core'), path.join(app, 'node_modules/@quavengen/plugin-core'));
  if (platformPackage) {
    const plat = path.join(app, 'node_modules/@quavengen/linux-x64');
    fs.mkdirSync(path.join(plat, 'bin'), { recursive: true });
    fs.writeFileSync(path.join(plat, 'package.json'), '{"name":"@quavengen/linux-x64","version":"0.0.0"}\n');
    if (binary) fs.copyFileSync(binary, path.join(plat, 'bin/quavengen'));
    else fs.writeFileSync(path.join(plat, 'bin/quavengen'), stub, { mode });
  }
  if (wasm) {
    const pkg = path.join(app, 'node_modules/@quavengen/wasm32-wasi');
    fs.mkdirSync(pkg, { recursive: true });
    fs.writeFileSync(path.join(pkg, 'package.json'), '{"name":"@quavengen/wasm32-wasi","version":"0.0.0"}\n');
    fs.symlinkSync(wasm, path.join(pkg, 'quavengen.wasm'));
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

test('binPath names the installed binary; other platforms without the WebAssembly package are told to install it', (t) => {
  const { app, index } = makeApp(t);
  const real = fs.realpathSync(app);
  assert.equal(require(index).binPath, path.join(real, 'node_modules/@quavengen/linux-x64/bin/quavengen'));
  assert.deepEqual(require(index).command, { file: path.join(real, 'node_modules/@quavengen/linux-x64/bin/quavengen'), args: [], kind: 'native' });
  const { binaryPath } = require(path.join(path.dirname(index), 'lib/platform.js'));
  for (const [platform, arch] of [['darwin', 'arm64'], ['win32', 'x64'], ['linux', 'arm']]) {
    assert.throws(() => binaryPath({ platform, arch }), new RegExp(`no native quavengen binary for ${platform}-${arch}, and the WebAssembly package @quavengen/wasm32-wasi`));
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

// A project for the real generator: one schema, and stub compilers on
// PATH; the stub protoc notes its pid and its parent's (the generator's)
// in log/, sleeps `seconds`, then writes what the generator expects.
function project(t, seconds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-launched-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = {
    'api/chat.proto': 'syntax = "proto3";\npackage chat;\nmessage Ping { string text = 1; }\nservice Talk { rpc Say(Ping) returns (Ping); }\n',
    'quaven.index': '{"protos": [{"path": "api/chat.proto"}]}\n',
    'stubs/npx': 'echo /stub/protoc-gen-ts\n',
    'stubs/protoc': `echo $PPID > '${dir}/log/generator.pid'; echo $$ > '${dir}/log/protoc.pid'
/bin/sleep ${seconds}
for a in "$@"; do case "$a" in --js_out=*) out=\${a#*binary:} ;; esac; done
: > "$out/chat_pb.js"; : > "$out/chat_pb_service.js"
`,
  };
  fs.mkdirSync(path.join(dir, 'log'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), name.startsWith('stubs/') ? `#!/bin/sh\n${text}` : text, { mode: 0o755 });
  }
  const env = { PATH: [path.join(dir, 'stubs'), path.dirname(process.execPath), '/usr/bin', '/bin'].join(':'), HOME: dir };
  return { dir, env, index: path.join(dir, 'lib/chat/index.js') };
}

async function until(pred, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const pidIn = (file) => (fs.existsSync(file) && /\n$/.test(fs.readFileSync(file, 'utf8')) ? Number(fs.readFileSync(file, 'utf8')) : 0);

// Gone, or a zombie waiting for its reaper.
function ended(pid) {
  try {
    return / Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)/s, ')'));
  } catch {
    return true;
  }
}

const exited = (child) => new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

test('killed by SIGKILL, the launcher leaves no process behind, nor the lock', async (t) => {
  if (!fs.existsSync(quavengen)) return t.skip(`${quavengen} is not built`);
  const { launcher } = makeApp(t, { binary: quavengen });
  const p = project(t, 30);
  const child = spawn(process.execPath, [launcher], { cwd: p.dir, env: p.env, stdio: 'ignore' });
  const done = exited(child);
  let generator = 0;
  let protoc = 0;
  await until(() => (generator = pidIn(path.join(p.dir, 'log/generator.pid'))) && (protoc = pidIn(path.join(p.dir, 'log/protoc.pid'))), 'the compiler');
  child.kill('SIGKILL');
  assert.deepEqual(await done, { code: null, signal: 'SIGKILL' });
  await until(() => ended(generator), 'the generator to end', 5000);
  await until(() => ended(protoc), 'the compiler to end', 5000);
  assert.ok(!fs.existsSync(p.index));
  // The tree is free: the next run takes it at once and finishes.
  fs.writeFileSync(path.join(p.dir, 'stubs/protoc'), fs.readFileSync(path.join(p.dir, 'stubs/protoc'), 'utf8').replace('sleep 30', 'sleep 0'));
  const again = spawnSync(process.execPath, [launcher], { cwd: p.dir, env: p.env, encoding: 'utf8', timeout: 20000 });
  assert.equal(again.status, 0, again.stderr);
  assert.ok(fs.existsSync(p.index));
});

// The real module, run in the launcher's process.
const node = (launcher, args, env, cwd) => spawnSync(process.execPath, [launcher, ...args], { env: { ...process.env, ...env }, cwd, input: '', encoding: 'utf8', timeout: 60000 });

test('the WebAssembly build: picked when asked for or when no native package is there, run in a node with the options it needs, the same arguments and status', (t) => {
  if (!fs.existsSync(wasmModule)) return t.skip(`${wasmModule} is not built`);
  const both = makeApp(t, { wasm: wasmModule });
  const alone = makeApp(t, { platformPackage: false, wasm: wasmModule });
  const cases = [
    { name: 'QUAVENGEN_WASM=1 over the native package', app: both, env: { QUAVENGEN_WASM: '1' } },
    { name: 'no native package installed', app: alone, env: {} },
  ];
  for (const c of cases) {
    const v = node(c.app.launcher, ['-version'], c.env);
    // Nothing of node's on stderr: no experimental warning.
    assert.deepEqual({ status: v.status, stdout: v.stdout, stderr: v.stderr }, { status: 0, stdout: `quavengen ${require('../package.json').version}\n`, stderr: '' }, c.name);
    const bad = node(c.app.launcher, ['-j', '0'], c.env);
    assert.equal(bad.status, 2, `${c.name}: ${bad.stderr}`);
    assert.match(bad.stderr, /invalid value "0" for flag -j/, c.name);
    const p = spawnSync(process.execPath, ['-p', `const q = require(${JSON.stringify(c.app.index)}); JSON.stringify([q.binPath, q.command])`], { env: { ...process.env, ...c.env }, encoding: 'utf8' });
    const [binPath, command] = JSON.parse(p.stdout);
    assert.equal(path.basename(binPath), 'quavengen.wasm', c.name);
    assert.deepEqual(command, { file: process.execPath, args: ['--no-incremental-marking', fs.realpathSync(c.app.launcher)], kind: 'wasm' }, c.name);
    // Started as the plugins start it, the module runs in that process.
    const direct = spawnSync(command.file, [...command.args, '-version'], { env: { ...process.env, ...c.env }, encoding: 'utf8' });
    assert.deepEqual({ status: direct.status, stdout: direct.stdout, stderr: direct.stderr }, { status: 0, stdout: v.stdout, stderr: '' }, c.name);
  }
  // Without the variable the stub binary of the native package runs.
  assert.equal(node(both.launcher, ['exit', '5'], {}).status, 5);
});

test('the WebAssembly build generates in the working directory the launcher was started in', (t) => {
  if (!fs.existsSync(wasmModule)) return t.skip(`${wasmModule} is not built`);
  const { launcher } = makeApp(t, { platformPackage: false, wasm: wasmModule });
  const p = project(t, 0);
  const r = node(launcher, ['-compiler', 'builtin'], { PATH: p.env.PATH }, p.dir);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'Generating chat chat\n');
  assert.ok(fs.existsSync(p.index));
  assert.ok(!fs.existsSync(path.join(p.dir, 'log/generator.pid')), 'a compiler ran');
});
