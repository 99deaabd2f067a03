// The plugin in Vite itself (a build, and a dev server that is not
// listening), with the stand-in generator the webpack plugin's tests use:
// its index file says what it reads, writes and prints.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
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

// A project whose generated registry imports one program, bin/app, as the
// real registry does; and a file outside the project that nobody may read.
const programBytes = Buffer.from([0, 1, 2, 250, 10, 13]);
function registryProject() {
  const dir = project({
    deps: ['api/chat.proto', 'bin/app'],
    verbatim: { 'zdialapp.js': 'registry.js' },
  });
  fs.mkdirSync(path.join(dir, 'bin'));
  fs.writeFileSync(path.join(dir, 'bin/app'), programBytes);
  fs.writeFileSync(
    path.join(dir, 'registry.js'),
    "import app from 'file-loader?name=[md5:hash:hex]&&outputPath=quavens!../../bin/app';\nexport const progInfos = { app };\n",
  );
  fs.writeFileSync(path.join(dir, 'main.js'), "import { progInfos } from './gen/lib/zdialapp.js';\nconsole.log(progInfos);\n");
  const secret = path.join(tmp, `secret-${projects}`);
  fs.writeFileSync(secret, 'the secret\n');
  return { dir, secret, program: path.join(dir, 'bin/app'), hash: createHash('md5').update(programBytes).digest('hex') };
}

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

  test("the registry's program is emitted as an asset", async () => {
    const { dir, hash } = registryProject();
    const out = await build({ ...silent, root: dir, plugins: [quavengen({ bin: fake, out: 'gen' })], build: { write: false } });
    const asset = out.output.find((o) => o.fileName === `quavens/${hash}`);
    assert.ok(asset, out.output.map((o) => o.fileName).join(' '));
    assert.deepEqual(Buffer.from(asset.source), programBytes);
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

  test("over HTTP it serves the registry's program and no other file", async () => {
    const { dir, secret, program, hash } = registryProject();
    const server = await createServer({
      ...silent,
      root: dir,
      plugins: [quavengen({ bin: fake, out: 'gen' })],
      server: { host: '127.0.0.1', port: 0, strictPort: false },
    });
    try {
      await server.listen();
      const { port } = server.httpServer.address();
      const get = async (url) => {
        const r = await fetch(`http://127.0.0.1:${port}${url}`);
        return { status: r.status, body: Buffer.from(await r.arrayBuffer()) };
      };

      // The registry's own import, as the page follows it.
      const registry = (await get('/gen/lib/zdialapp.js')).body.toString();
      const imported = /from ("\/@id\/__x00__quavengen-program:(?:[^"\\]|\\.)*")/.exec(registry);
      assert.ok(imported, registry);
      const loaded = (await get(JSON.parse(imported[1]))).body.toString();
      const url = JSON.parse(/^export default (".*");$/m.exec(loaded)?.[1] ?? 'null');
      assert.equal(url, `/quavens/${hash}`);
      assert.deepEqual(await get(url), { status: 200, body: programBytes });

      // Requests a client makes up: refused, and they register nothing.
      const forged = (file, name) => `/@id/__x00__quavengen-program:${encodeURIComponent(JSON.stringify({ file, name, outputPath: '' }))}`;
      const cases = [
        { label: 'a loader request naming a file outside the project', ask: `/@id/file-loader?name=x1!${secret}`, then: '/x1' },
        { label: 'a loader request with an outputPath', ask: `/@id/file-loader?name=x2&outputPath=o!${secret}`, then: '/o/x2' },
        { label: 'a loader request for the program, not from the registry', ask: `/@id/file-loader?name=x3!${program}`, then: '/x3' },
        { label: "the plugin's own module id, made up", ask: forged(secret, 'x4'), then: '/x4' },
        { label: "the plugin's own module id for the program", ask: forged(program, 'x5'), then: '/x5' },
      ];
      for (const c of cases) {
        const asked = await get(c.ask);
        assert.doesNotMatch(asked.body.toString(), /the secret|export default "\//, `${c.label}: ${c.ask}`);
        // (What a miss gets is the page, Vite's fallback for an unknown path.)
        const then = await get(c.then);
        assert.ok(!then.body.includes('the secret') && !then.body.equals(programBytes), `${c.label}: ${c.then} served it`);
      }

      // From the registry itself, only what the index names resolves.
      const importer = path.join(dir, 'gen/lib/zdialapp.js');
      const resolve = async (id, from) => (await server.pluginContainer.resolveId(id, from))?.id ?? null;
      assert.match(await resolve('file-loader?name=a!../../bin/app', importer), /^\0quavengen-program:/);
      for (const [id, from] of [
        [`file-loader?name=a!${secret}`, importer],
        ['file-loader?name=a!../../api/chat.proto', path.join(dir, 'main.js')],
        ['file-loader?name=a!../../bin/app', path.join(dir, 'main.js')],
        ['file-loader?name=a!../../bin/app', undefined],
      ]) {
        assert.doesNotMatch(String(await resolve(id, from)), /quavengen-program/, `${id} from ${from}`);
      }
    } finally {
      await server.close();
    }
  });
});
