'use strict';
// The in-process WASI runner: the status a module ends with, what it sees
// of the environment (PWD the host's directory), its standard streams with
// nothing of node's own, a trap as one line.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { moduleEnv } = require('../lib/wasi-run.js');

const runner = path.join(__dirname, '../lib/wasi-run.js');

function uleb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}
function sleb(n) {
  const out = [];
  for (;;) {
    const b = n & 0x7f;
    n >>= 7;
    if ((n === 0 && !(b & 0x40)) || (n === -1 && b & 0x40)) return [...out, b];
    out.push(b | 0x80);
  }
}
const str = (s) => [...uleb(Buffer.byteLength(s)), ...Buffer.from(s)];
const vec = (items) => [...uleb(items.length), ...items.flat()];
const section = (id, body) => [id, ...uleb(body.length), ...body];
const I32 = 0x7f;
const i32 = (n) => [0x41, ...sleb(n)];
const call = (f) => [0x10, ...uleb(f)];
const DROP = 0x1a;

/**
 * A WASI command whose _start runs `body` (func 0 proc_exit, 1 fd_write,
 * 2 environ_sizes_get, 3 environ_get), one page of memory holding `data`
 * at 0.
 */
function command(body, data = []) {
  const types = vec([
    [0x60, ...vec([I32]), ...vec([])],
    [0x60, ...vec([I32, I32, I32, I32]), ...vec([I32])],
    [0x60, ...vec([I32, I32]), ...vec([I32])],
    [0x60, ...vec([]), ...vec([])],
  ]);
  const imp = (name, type) => [...str('wasi_snapshot_preview1'), ...str(name), 0x00, type];
  const imports = vec([
    imp('proc_exit', 0),
    imp('fd_write', 1),
    imp('environ_sizes_get', 2),
    imp('environ_get', 2),
  ]);
  const code = [...vec([]), ...body, 0x0b];
  return Buffer.from([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, types),
    ...section(2, imports),
    ...section(3, vec([[3]])),
    ...section(5, vec([[0x00, 1]])),
    ...section(7, vec([[...str('_start'), 0x00, 4], [...str('memory'), 0x02, 0]])),
    ...section(10, vec([[...uleb(code.length), ...code]])),
    ...section(11, vec([[0x00, ...i32(0), 0x0b, ...vec(data.map((b) => [b]))]])),
  ]);
}

// Writes the whole environment (NUL-separated) to stdout, then exits with
// `status`. Memory: 0 the iovec (buffer at 1024), 32 the count, 36 the
// size, 64 the pointers, 1024 the strings.
function printEnvThenExit(status) {
  const load = [0x28, 0x02, 0x00];
  const store = [0x36, 0x02, 0x00];
  return command(
    [
      ...i32(32), ...i32(36), ...call(2), DROP,
      ...i32(64), ...i32(1024), ...call(3), DROP,
      ...i32(4), ...i32(36), ...load, ...store,
      ...i32(1), ...i32(0), ...i32(1), ...i32(8), ...call(1), DROP,
      ...i32(status), ...call(0),
    ],
    [0x00, 0x04, 0x00, 0x00],
  );
}

function run(t, wasm, { env = {}, cwd } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wasi-run-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'm.wasm');
  fs.writeFileSync(file, wasm);
  const script =
    `require(${JSON.stringify(runner)}).runWasi(${JSON.stringify(file)}, ['a b'], ` +
    `{ env: ${JSON.stringify(env)}, cwd: ${JSON.stringify(cwd ?? dir)} })` +
    '.then((s) => { process.exitCode = s; });';
  const r = spawnSync(process.execPath, ['-e', script], { cwd: dir, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, dir };
}

test('the module ends the run with its status, its environment the one given with PWD', (t) => {
  const cases = [
    { status: 0, env: {}, cwd: '/' },
    { status: 3, env: { A: '1', B: 'x=y' }, cwd: '/tmp' },
    { status: 255, env: { PWD: '/elsewhere' }, cwd: '/' },
  ];
  for (const c of cases) {
    const r = run(t, printEnvThenExit(c.status), c);
    assert.equal(r.status, c.status, JSON.stringify(c));
    assert.equal(r.stderr, '', 'nothing of node reaches stderr (no ExperimentalWarning)');
    const want = Object.entries({ ...c.env, PWD: c.cwd }).map(([k, v]) => `${k}=${v}\0`);
    assert.deepEqual(r.stdout.split(/(?<=\0)/).sort(), want.sort(), JSON.stringify(c));
  }
});

test('a module returning from _start gives 0; a trap gives one line and 134', (t) => {
  const done = run(t, command([]));
  assert.deepEqual([done.status, done.stdout, done.stderr], [0, '', '']);
  const trap = run(t, command([0x00]));
  assert.equal(trap.status, 134);
  assert.equal(trap.stdout, '');
  assert.match(trap.stderr, /^[^\n]*m\.wasm: unreachable[^\n]*\n$/);
});

test('the environment keeps every set variable and puts the directory in PWD', () => {
  const cases = [
    { env: {}, cwd: '/w', want: { PWD: '/w' } },
    { env: { PWD: '/old', HOME: '/h' }, cwd: '/w', want: { PWD: '/w', HOME: '/h' } },
    { env: { GONE: undefined, EMPTY: '' }, cwd: '/', want: { EMPTY: '', PWD: '/' } },
  ];
  for (const c of cases) assert.deepEqual(moduleEnv(c.env, c.cwd), c.want, JSON.stringify(c));
});
