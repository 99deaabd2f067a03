'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, describe, test } = require('node:test');
const { failureMessage, failureText, findGenerator, generatorEnv, Generator, runGenerator } = require('..');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-core-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function write(file, text, mode = 0o644) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode });
  return file;
}

describe('findGenerator', () => {
  // An app whose node_modules holds the quavengen package, and one whose
  // package has no binary for this machine.
  const app = path.join(tmp, 'app');
  const binary = write(path.join(app, 'node_modules/@quavengen/linux-x64/bin/quavengen'), '', 0o755);
  write(path.join(app, 'node_modules/quavengen/package.json'), '{"name":"quavengen","main":"lib/main.js"}');
  write(path.join(app, 'node_modules/quavengen/lib/main.js'), `exports.binPath = ${JSON.stringify(binary)};\n`);
  // Packages without a binary: the launcher's own error, and a broken package.
  const broken = (name, text) => {
    const dir = path.join(tmp, name);
    write(path.join(dir, 'node_modules/quavengen/package.json'), '{"name":"quavengen"}');
    write(path.join(dir, 'node_modules/quavengen/index.js'), text);
    return dir;
  };
  const missing = broken('missing', "Object.defineProperty(exports, 'binPath', { get() { throw new Error('quavengen: the binary package is not installed; install it'); } });\n");
  const empty = broken('empty', 'exports.version = "0.1.0";\n');
  const bare = path.join(tmp, 'bare');
  fs.mkdirSync(bare);
  // The WebAssembly build: the package says to start node with its launcher.
  const wasmApp = path.join(tmp, 'wasm-app');
  write(path.join(wasmApp, 'node_modules/quavengen/package.json'), '{"name":"quavengen"}');
  write(
    path.join(wasmApp, 'node_modules/quavengen/index.js'),
    `exports.binPath = '/m/quavengen.wasm';\nexports.command = { file: ${JSON.stringify(process.execPath)}, args: ['/l/quavengen.js'], kind: 'wasm' };\n`,
  );

  test('the bin option, else the package found from cwd, else PATH', () => {
    const cases = [
      { name: 'a name for PATH', bin: 'my-gen', cwd: app, want: { program: 'my-gen', args: [], kind: 'native', name: 'my-gen', from: 'option' } },
      { name: 'a path, against the context', bin: './tools/gen', cwd: path.join(app, 'sub'), context: app, want: { program: path.join(app, 'tools/gen'), args: [], kind: 'native', name: './tools/gen', from: 'option' } },
      { name: 'the package, from a directory below the app', cwd: path.join(app, 'protos/acme'), want: { program: binary, args: [], kind: 'native', name: 'quavengen', from: 'package' } },
      { name: 'no package', cwd: bare, want: { program: 'quavengen', args: [], kind: 'native', name: 'quavengen', from: 'path' } },
      { name: "the package's command over its binPath", cwd: wasmApp, want: { program: process.execPath, args: ['/l/quavengen.js'], kind: 'wasm', name: 'quavengen', from: 'package' } },
    ];
    for (const c of cases) {
      assert.deepEqual(findGenerator({ bin: c.bin, cwd: c.cwd, context: c.context }), c.want, c.name);
    }
  });

  test("a package without a binary: the package's own words, or what went wrong with it, become the run's failure", async () => {
    const cases = [
      { cwd: missing, want: 'the binary package is not installed; install it' },
      { cwd: empty, want: `the quavengen package at ${path.join(empty, 'node_modules/quavengen')}: it gives no binPath` },
    ];
    for (const c of cases) {
      const found = findGenerator({ cwd: c.cwd });
      assert.equal(found.program, null);
      const result = await runGenerator({ program: found.program, args: [], cwd: c.cwd, generator: found }).done;
      assert.equal(result.ok, false);
      assert.equal(failureMessage(result), `quavengen: ${c.want}`);
    }
  });
});

test("generatorEnv: the toolchain cache goes first on PATH only when it has a protoc and the user's PATH has none", async () => {
  const home = path.join(tmp, 'home');
  const cacheBin = path.dirname(write(path.join(home, '.cache/quavengen/toolchain/bin/protoc'), '', 0o755));
  const xdg = path.join(tmp, 'xdg');
  const xdgBin = path.dirname(write(path.join(xdg, 'quavengen/toolchain/bin/protoc'), '', 0o755));
  const plainBin = path.dirname(write(path.join(tmp, 'plain/quavengen/toolchain/bin/protoc'), '', 0o644));
  const userBin = path.dirname(write(path.join(tmp, 'user/bin/protoc'), '', 0o755));
  const nothing = path.join(tmp, 'nothing');
  // The system's directories may hold a protoc of their own: an empty one
  // stands for them.
  const sys = path.join(tmp, 'sys-bin');
  fs.mkdirSync(sys, { recursive: true });
  const protoc = (dir, says) => path.dirname(write(path.join(tmp, dir, 'protoc'), `#!/bin/sh\necho '${says}'\n`, 0o755));
  const newBin = protoc('p321', 'libprotoc 3.21.12');
  const v25Bin = protoc('p25', 'libprotoc 25.1');
  const oldBin = protoc('p320', 'libprotoc 3.20.3');
  const mumBin = protoc('pmum', 'hello');
  const jsBin = path.dirname(write(path.join(tmp, 'js/protoc-gen-js'), '', 0o755));
  const cases = [
    { name: 'from HOME', env: { HOME: home, PATH: sys }, path: `${cacheBin}:${sys}` },
    { name: 'XDG_CACHE_HOME wins over HOME', env: { HOME: home, XDG_CACHE_HOME: xdg, PATH: sys }, path: `${xdgBin}:${sys}` },
    { name: 'no PATH at all', env: { HOME: home }, path: cacheBin },
    { name: "the user's own protoc", env: { HOME: home, PATH: `${sys}:${userBin}` }, path: `${sys}:${userBin}` },
    { name: 'a cached protoc that is not executable', env: { HOME: nothing, XDG_CACHE_HOME: path.dirname(path.dirname(path.dirname(plainBin))), PATH: sys }, path: sys },
    { name: 'no cache', env: { HOME: nothing, PATH: sys }, path: sys },
    // A protoc that dropped --js_out, without protoc-gen-js: it can't do
    // the job, so the cache goes first; one that still can stays first.
    { name: 'protoc 3.21 alone', env: { HOME: home, PATH: newBin }, path: `${cacheBin}:${newBin}` },
    { name: 'protoc 25 alone', env: { HOME: home, PATH: v25Bin }, path: `${cacheBin}:${v25Bin}` },
    { name: 'protoc 3.21 with protoc-gen-js', env: { HOME: home, PATH: `${newBin}:${jsBin}` }, path: `${newBin}:${jsBin}` },
    { name: 'protoc 3.20', env: { HOME: home, PATH: oldBin }, path: oldBin },
    { name: 'a protoc that says nothing readable', env: { HOME: home, PATH: mumBin }, path: mumBin },
  ];
  for (const c of cases) {
    const env = { ...c.env, OTHER: 'kept' };
    const out = await generatorEnv(env);
    assert.equal(out.PATH, c.path, c.name);
    assert.equal(out.OTHER, 'kept', c.name);
    assert.deepEqual(env, { ...c.env, OTHER: 'kept' }, `${c.name}: the given env is left alone`);
  }
});

test('generatorEnv asks protoc --version once per protoc, and the event loop runs meanwhile', async () => {
  const home = path.join(tmp, 'slow-home');
  const cacheBin = path.dirname(write(path.join(home, '.cache/quavengen/toolchain/bin/protoc'), '', 0o755));
  const log = path.join(tmp, 'slow-asked');
  const slowBin = path.dirname(write(path.join(tmp, 'slow/protoc'), `#!/bin/sh\necho asked >>'${log}'\nsleep 1\necho 'libprotoc 3.21.12'\n`, 0o755));
  let ticks = 0;
  const timer = setInterval(() => ticks++, 20);
  const env = { HOME: home, PATH: slowBin };
  const outs = await Promise.all([generatorEnv(env), generatorEnv(env)]);
  clearInterval(timer);
  for (const out of outs) assert.equal(out.PATH, `${cacheBin}:${slowBin}`);
  assert.ok(ticks >= 20, `the event loop stood still while protoc answered (${ticks} ticks)`);
  assert.equal(fs.readFileSync(log, 'utf8'), 'asked\n');
  assert.equal((await generatorEnv(env)).PATH, `${cacheBin}:${slowBin}`);
  assert.equal(fs.readFileSync(log, 'utf8'), 'asked\n', 'asked again');
});

test('Generator: a stop while protoc is still asked for its version means the run never starts', async () => {
  const home = path.join(tmp, 'stop-home');
  write(path.join(home, '.cache/quavengen/toolchain/bin/protoc'), '', 0o755);
  const ran = path.join(tmp, 'stop-ran');
  const bin = write(path.join(tmp, 'stop/gen'), `#!/bin/sh\n: > '${ran}'\n`, 0o755);
  const slowBin = path.dirname(write(path.join(tmp, 'stop-slow/protoc'), "#!/bin/sh\nsleep 1\necho 'libprotoc 3.21.12'\n", 0o755));
  const gen = new Generator({ bin, compiler: 'protoc' }, { context: tmp, env: { HOME: home, PATH: slowBin } });
  const report = gen.run();
  await gen.stop();
  const r = await report;
  assert.equal(r.ok, false);
  assert.equal(r.message, 'quavengen: stopped: the bundler is shutting down');
  assert.ok(!fs.existsSync(ran), 'the generator ran after the stop');
});

test("Generator: the built-in compiler (the default) gets PATH as given and -compiler builtin; protoc mode the toolchain cache first", async () => {
  const home = path.join(tmp, 'compiler-home');
  const cacheBin = path.dirname(write(path.join(home, '.cache/quavengen/toolchain/bin/protoc'), '', 0o755));
  const seen = path.join(tmp, 'compiler-seen');
  // No protoc of the user's own: protoc mode would take the cache.
  const empty = path.join(tmp, 'compiler-empty');
  fs.mkdirSync(empty, { recursive: true });
  // Says what it got, then writes the list of inputs the plugin asks for.
  const bin = write(
    path.join(tmp, 'compiler/gen'),
    `#!/bin/sh\necho "$PATH $*" >'${seen}'\nwhile [ $# -gt 0 ]; do [ "$1" = -inputs ] && echo '[]' >"$2"; shift; done\n`,
    0o755,
  );
  for (const [compiler, wantPath, wantArg] of [
    [undefined, empty, '-compiler builtin'],
    ['builtin', empty, '-compiler builtin'],
    ['protoc', `${cacheBin}:${empty}`, '-compiler protoc'],
  ]) {
    const gen = new Generator({ bin, compiler }, { context: tmp, env: { HOME: home, PATH: empty } });
    const r = await gen.run();
    assert.equal(r.ok, true, `${compiler}: ${r.message}`);
    const [pathSeen, ...args] = fs.readFileSync(seen, 'utf8').trim().split(' ');
    assert.equal(pathSeen, wantPath, compiler);
    assert.ok(args.join(' ').includes(wantArg), `${compiler}: ${args.join(' ')}`);
  }
});

test("Generator: the package's command goes first, the run's arguments after it", async () => {
  const app = path.join(tmp, 'command-app');
  const seen = path.join(tmp, 'command-seen');
  // A launcher that notes what it got and writes the list of inputs.
  const launcher = write(
    path.join(app, 'node_modules/quavengen/bin/launch.js'),
    `const a = process.argv.slice(2); require('fs').writeFileSync(${JSON.stringify(seen)}, JSON.stringify(a)); require('fs').writeFileSync(a[a.indexOf('-inputs') + 1], '[]');\n`,
  );
  write(path.join(app, 'node_modules/quavengen/package.json'), '{"name":"quavengen"}');
  write(path.join(app, 'node_modules/quavengen/index.js'), `exports.command = { file: ${JSON.stringify(process.execPath)}, args: [${JSON.stringify(launcher)}, '--first'], kind: 'wasm' };\n`);
  const gen = new Generator({ cwd: app }, { context: app });
  const r = await gen.run();
  assert.equal(r.ok, true, r.message);
  const args = JSON.parse(fs.readFileSync(seen, 'utf8'));
  assert.deepEqual(args.slice(0, 3), ['--first', '-index', path.join(app, 'quaven.index')]);
});

describe('runGenerator', () => {
  const script = (name, text) => write(path.join(tmp, 'bin', name), `#!/bin/sh\n${text}`, 0o755);

  test('stop(): SIGTERM, SIGKILL after the grace, not held up by children keeping the pipes; a queued run never starts', async () => {
    const cases = [
      { name: 'ends on SIGTERM', program: script('term', 'echo started\nexec sleep 60\n'), signal: 'SIGTERM' },
      { name: 'ignores SIGTERM, a child holds its pipes', program: script('stubborn', "trap '' TERM\necho started\nsleep 60 &\nwait\nwait\n"), signal: 'SIGKILL' },
    ];
    for (const c of cases) {
      let started;
      const seen = new Promise((resolve) => (started = resolve));
      const key = path.join(tmp, 'out', c.name);
      const run = runGenerator({ program: c.program, args: [], cwd: tmp, key, onLine: started });
      const queued = runGenerator({ program: c.program, args: [], cwd: tmp, key });
      await seen;
      const t0 = Date.now();
      await Promise.all([run.stop(300), queued.stop(300)]);
      assert.ok(Date.now() - t0 < 5000, `${c.name}: stopped in ${Date.now() - t0} ms`);
      const r = await run.done;
      assert.deepEqual([r.ok, r.signal, r.stopped], [false, c.signal, true], c.name);
      assert.match(failureText(r), /^stopped/, c.name);
      const q = await queued.done;
      assert.deepEqual([q.ok, q.code, q.signal, q.stopped], [false, null, null, true], `${c.name}: the queued run`);
    }
  });

  test('failureText: the panic, else why it did not start or how it ended', async () => {
    const cases = [
      { name: 'panic after other lines', text: 'echo "protoc: warning" >&2\necho "panic: a.proto:1:2: Expected" >&2\nexit 2\n', want: 'a.proto:1:2: Expected' },
      { name: 'exit status', text: 'exit 3\n', want: 'exited with status 3' },
      { name: 'signal', text: 'kill -SEGV $$\n', want: 'killed by SIGSEGV' },
    ];
    for (const c of cases) {
      const r = await runGenerator({ program: script('f', c.text), args: [], cwd: tmp }).done;
      assert.equal(failureText(r), c.want, c.name);
    }
    const starts = [
      { name: 'not on PATH, none in a package', program: 'quavengen-absent', generator: { program: 'quavengen-absent', name: 'quavengen-absent', from: 'path' }, want: /^the generator "quavengen-absent" was not found on PATH, and no quavengen npm package resolves from the working directory\. Install it with "npm install -D quavengen"/ },
      { name: "the package's binary missing", program: path.join(tmp, 'gone'), generator: { program: path.join(tmp, 'gone'), name: 'quavengen', from: 'package' }, want: /^the generator "quavengen" was not found at .*gone \(the quavengen npm package's binPath\)\./ },
    ];
    for (const c of starts) {
      const r = await runGenerator({ program: c.program, args: [], cwd: tmp, generator: c.generator }).done;
      assert.match(failureText(r), c.want, c.name);
    }
  });
});
