// The plugin in Vite itself (a build, and a dev server that is not
// listening), with the stand-in generator the webpack plugin's tests use:
// its index file says what it reads, writes and prints.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { stripVTControlCharacters } from 'node:util';
import { after, describe, test } from 'node:test';
import { build, createServer } from 'vite';
import quavengen from '../index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const fake = path.resolve(here, '../../webpack-plugin/test/fake-quavengen.js');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-vite-plugin-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

let projects = 0;
// A project whose entry imports the generated gen/lib/app.js, which exports
// the text of api/chat.proto.
function project(spec = {}) {
  const dir = path.join(tmp, `p${++projects}`);
  const files = {
    'quaven.index': JSON.stringify({ deps: ['api/chat.proto'], modules: { 'app.js': 'api/chat.proto' }, ...spec }),
    'api/chat.proto': 'message A {}\n',
    'index.html': '<script type="module" src="/main.js"></script>\n',
    'main.js': "import text from './gen/lib/app.js';\nconsole.log(text);\n",
  };
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

const calls = (dir) =>
  fs.existsSync(path.join(dir, 'calls.jsonl'))
    ? fs.readFileSync(path.join(dir, 'calls.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    : [];

const silent = { logLevel: 'silent', configFile: false };

describe('vite build', () => {
  test('runs the generator first and bundles what it wrote', async () => {
    const dir = project({ progress: ['Generating a.b app'] });
    const out = await build({ ...silent, root: dir, plugins: [quavengen({ bin: fake, out: 'gen' })], build: { write: false } });
    const code = out.output.filter((o) => o.type === 'chunk').map((o) => o.code).join('\n');
    assert.match(code, /message A \{\}/);
    assert.equal(calls(dir).length, 1);
    assert.ok(calls(dir)[0].args.includes('-inputs'), 'the run lists its inputs');
  });

  test('a schema error fails the build with its text and spot', async () => {
    const dir = project();
    const schema = path.join(dir, 'api/chat.proto');
    fs.writeFileSync(schema, 'message A {}\nmessage B SYNTAX\n');
    await assert.rejects(
      build({ ...silent, root: dir, plugins: [quavengen({ bin: fake, out: 'gen' })], build: { write: false } }),
      (e) => {
        // Vite colours its messages whenever CI is set, terminal or not.
        const first = stripVTControlCharacters(e.message).split('\n')[0];
        assert.equal(first.endsWith(`quavengen: ${schema}:2:11: Expected ";".`), true, e.message);
        assert.deepEqual(e.loc, { file: schema, line: 2, column: 11 });
        return true;
      },
    );
  });

  test('a generator that cannot start fails the build and says so', async () => {
    const dir = project();
    await assert.rejects(
      build({ ...silent, root: dir, plugins: [quavengen({ bin: './no-such-generator', out: 'gen' })], build: { write: false } }),
      /quavengen: the generator .*no-such-generator/,
    );
  });
});

describe('the dev server', () => {
  // Resolves when `pred` holds, polling; fails after 60 s.
  const until = async (pred, what) => {
    const end = Date.now() + 60_000;
    while (!pred()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };

  test('edits run the generator again, one run at a time; errors and reloads go to the page', async () => {
    const dir = project({ sleepMs: 300 });
    const schema = path.join(dir, 'api/chat.proto');
    const server = await createServer({ ...silent, root: dir, plugins: [quavengen({ bin: fake, out: 'gen' })] });
    try {
      assert.equal(calls(dir).length, 1, 'one run on start');
      const sent = [];
      server.ws.send = (payload) => sent.push(payload);
      const app = async () => (await server.transformRequest('/gen/lib/app.js')).code;
      assert.match(await app(), /message A \{\}/);

      // A burst of edits while a run is going: no overlap, and the last edit is generated.
      fs.writeFileSync(schema, 'message B {}\n');
      await until(() => calls(dir).length >= 2 || fs.existsSync(path.join(dir, 'running')), 'a run');
      fs.writeFileSync(schema, 'message C {}\n');
      fs.writeFileSync(schema, 'message D {}\n');
      await until(() => sent.some((p) => p.type === 'full-reload') && !fs.existsSync(path.join(dir, 'running')), 'a reload');
      await until(() => /message D/.test(fs.readFileSync(path.join(dir, 'gen/lib/app.js'), 'utf8')), 'the last edit');
      await new Promise((r) => setTimeout(r, 800));
      assert.ok(calls(dir).every((c) => !c.overlapped), 'runs overlapped');
      assert.ok(calls(dir).length <= 4, `${calls(dir).length} runs`);
      assert.match(await app(), /message D \{\}/, 'the module graph serves the new tree');

      // A schema error: the overlay's payload, then the fix reloads.
      sent.length = 0;
      fs.writeFileSync(schema, 'message E SYNTAX\n');
      await until(() => sent.some((p) => p.type === 'error'), 'the error');
      const { err } = sent.find((p) => p.type === 'error');
      assert.match(err.message, /^quavengen: .*chat\.proto:1:11: Expected ";"\./);
      assert.deepEqual(err.loc, { file: schema, line: 1, column: 11 });
      assert.match(err.frame, /> 1 \| message E SYNTAX/);
      fs.writeFileSync(schema, 'message F {}\n');
      await until(() => sent.at(-1)?.type === 'full-reload', 'the reload after the fix');
      assert.match(await app(), /message F \{\}/);
    } finally {
      await server.close();
    }
  });
});
