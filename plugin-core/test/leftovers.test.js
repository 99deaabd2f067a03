'use strict';
// What a stopped WebAssembly run leaves in the tree, and that a stop takes
// it away: the names by table, the removal over a small tree, and the real
// module (scripts/wasi-build.sh build-wasm) stopped in the middle of
// writing.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, test } = require('node:test');
const { isLeftover, removeLeftovers } = require('../leftovers.js');
const { Generator } = require('..');

const root = path.join(__dirname, '../..');
const wasmModule = process.env.QUAVENGEN_WASM_MODULE || path.join(root, 'build-wasm/quavengen.wasm');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-leftovers-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

test('isLeftover: staging directories at the top, half-written files anywhere', () => {
  const cases = [
    { rel: '.quavengen-stage-CZuWWw', dir: true, want: true },
    { rel: 'shop/.quavengen-stage-CZuWWw', dir: true, want: false },
    { rel: '.quavengen-stage-CZuWWw', dir: false, want: false },
    { rel: '.quavengen-state.tmp42-00ff00ff00ff00ff', dir: false, want: true },
    { rel: 'shop/acme/.money_pb.js.tmp7-0123456789abcdef', dir: false, want: true },
    { rel: '.quavengen-state', dir: false, want: false },
    { rel: 'shop/money_pb.js', dir: false, want: false },
    // Not the generator's spelling: a user's or another tool's file.
    { rel: 'shop/.money_pb.js.tmp7-0123', dir: false, want: false },
    { rel: 'shop/money_pb.js.tmp7-0123456789abcdef', dir: false, want: false },
    { rel: 'shop/.x.tmp-0123456789abcdef', dir: false, want: false },
    { rel: '.x.tmp7-0123456789abcdef', dir: true, want: false },
  ];
  for (const c of cases) assert.equal(isLeftover(c.rel, c.dir), c.want, `${c.rel} (${c.dir ? 'dir' : 'file'})`);
});

test('removeLeftovers: takes those and nothing else', () => {
  const lib = path.join(tmp, 'tree/lib');
  const files = {
    kept: ['.quavengen-state', 'zdialapp.js', 'shop/index.js', 'shop/.quavengen-stage-x/not-top.js', 'shop/notes.tmp1-0123456789abcdef'],
    gone: ['.quavengen-stage-ab/shop/index.js', '.zdialapp.js.tmp42-0123456789abcdef', 'shop/acme/.money_pb.js.tmp42-fedcba9876543210'],
  };
  for (const f of [...files.kept, ...files.gone]) {
    fs.mkdirSync(path.dirname(path.join(lib, f)), { recursive: true });
    fs.writeFileSync(path.join(lib, f), 'x');
  }
  const removed = removeLeftovers(lib);
  assert.deepEqual(removed.map((p) => path.relative(lib, p)).sort(), ['.quavengen-stage-ab', '.zdialapp.js.tmp42-0123456789abcdef', 'shop/acme/.money_pb.js.tmp42-fedcba9876543210']);
  for (const f of files.kept) assert.ok(fs.existsSync(path.join(lib, f)), `${f} kept`);
  for (const f of files.gone) assert.ok(!fs.existsSync(path.join(lib, f)), `${f} removed`);
  assert.deepEqual(removeLeftovers(path.join(tmp, 'absent')), []);
});

test('Generator.stop() on the WebAssembly build while it writes: the process is gone, nothing half-written stays', { timeout: 120_000 }, async () => {
  // An app with the launcher as installed, told to run the module.
  const app = path.join(tmp, 'app');
  fs.mkdirSync(path.join(app, 'node_modules'), { recursive: true });
  fs.symlinkSync(path.join(root, 'npm/quavengen'), path.join(app, 'node_modules/quavengen'));
  // Enough schemas that the run writes for a good while.
  const protos = [];
  for (let i = 0; i < 300; i++) {
    const messages = Array.from({ length: 30 }, (_, m) => `message M${m} { ${Array.from({ length: 20 }, (_, k) => `string f${k} = ${k + 1};`).join(' ')} }`);
    fs.mkdirSync(path.join(app, 'p'), { recursive: true });
    fs.writeFileSync(path.join(app, `p/f${i}.proto`), `syntax = "proto3";\npackage big.p${i};\n${messages.join('\n')}\n`);
    protos.push({ path: `p/f${i}.proto`, lib: `b${i}` });
  }
  fs.writeFileSync(path.join(app, 'quaven.index'), JSON.stringify({ name: 'big', protos, implementors: {} }));
  const env = { ...process.env, QUAVENGEN_BINARY: wasmModule };
  const saved = process.env.QUAVENGEN_BINARY;
  process.env.QUAVENGEN_BINARY = wasmModule;
  after(() => {
    if (saved === undefined) delete process.env.QUAVENGEN_BINARY;
    else process.env.QUAVENGEN_BINARY = saved;
  });

  const gen = new Generator({ out: 'gen' }, { context: app, env });
  const lib = path.join(app, 'gen/lib');
  const staging = () => {
    try {
      return fs.readdirSync(lib).filter((n) => n.startsWith('.quavengen-stage-'));
    } catch {
      return [];
    }
  };
  const running = gen.run();
  // Stopped once it stages what it writes.
  for (let waited = 0; staging().length === 0; waited += 5) {
    assert.ok(waited < 60_000, 'the run staged nothing within 60 s');
    await new Promise((r) => setTimeout(r, 5));
  }
  const pid = gen.current.child.pid;
  await gen.stop();
  const r = await running;
  assert.equal(r.ok, false);
  assert.equal(r.result.stopped, true);
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the generator process is gone');
  const left = fs.readdirSync(lib, { recursive: true }).filter((f) => /(^|\/)\.quavengen-stage-|\.tmp\d/.test(f));
  assert.deepEqual(left, []);

  // The tree is whole again after the next run.
  const again = await gen.run();
  assert.equal(again.ok, true, again.message);
});
