// The generated tree, for real: generated with the real protoc and plugin,
// checked by strict TypeScript through the declarations written beside it,
// bundled by webpack 5, and run in headless Chromium against a real
// gRPC-Web server; the stream shapes run in Node against fake transports
// here, and in Chromium over a real WebSocket in streams.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { build, harnessConfig, pageConfig } from './bundle.mjs';
import { artifactDir, e2eDir, md5, mustRun, quavengen, timed, workDir } from './env.mjs';
import { generate } from './generate.mjs';
import { startServer } from './server.mjs';
import { expectedErrors, typecheck } from './typecheck.mjs';

const times = {};
let gen;
let pageBuild;
let harnessBuild;
// The declaration fixture's tree: every method shape with message types
// from everywhere a method can take them.
const typesDir = path.join(e2eDir, 'types');
const kindsOut = path.join(workDir, 'kinds');

before(
  async () => {
    gen = await timed(times, 'generation, both runs', () => generate());
    await timed(times, 'generation, declaration fixture', () =>
      mustRun(quavengen, ['-index', path.join(typesDir, 'quaven.index'), '-out', kindsOut], { cwd: workDir }),
    );
    [pageBuild, harnessBuild] = await timed(times, 'webpack build, both bundles', () =>
      build([
        pageConfig(gen.relOut, path.join(workDir, 'page')),
        harnessConfig(gen.absOut, path.join(workDir, 'harness')),
      ]),
    );
  },
  { timeout: 300_000 },
);

after(() => {
  for (const [what, s] of Object.entries(times)) process.stderr.write(`e2e: ${what}: ${s.toFixed(1)} s\n`);
});

// The per-app blocks of a zdialapp.js, as {app: {ident, loaderPath, hash}}.
function registryBlocks(outRoot) {
  const text = fs.readFileSync(path.join(outRoot, 'lib/zdialapp.js'), 'utf8');
  const block =
    /^import (\S+) from 'file-loader\?name=\[md5:hash:hex\]&&outputPath=quavens!(.*)';\nprogInfos\["(.*)"\] = \{\n  path: \1,\n  hash: "([0-9a-f]{32})",\n\}$/gm;
  const apps = {};
  for (const m of text.matchAll(block)) apps[m[3]] = { ident: m[1], loaderPath: m[2], hash: m[4] };
  return apps;
}

function programHashes() {
  return Object.fromEntries(
    Object.entries(gen.index.implementors).map(([app, prog]) => [app, md5(fs.readFileSync(prog))]),
  );
}

describe('generation with the real protoc and plugin', () => {
  test('writes the compiler output under the schema file name, beside each index.js', () => {
    for (const [run, out] of [['rel', gen.relOut], ['abs', gen.absOut]]) {
      assert.equal(
        gen.runs[run].stdout,
        'Generating quaven.chat chat\nGenerating quaven.common chat/common\n',
        `${run}: progress lines`,
      );
      for (const f of [
        'lib/zdialapp.js',
        'lib/chat/index.js',
        'lib/chat/Chat_pb.js',
        'lib/chat/Chat_pb_service.js',
        'lib/chat/common/index.js',
        'lib/chat/common/user_pb.js',
        'lib/chat/common/user_pb_service.js',
      ]) {
        assert.ok(fs.existsSync(path.join(out, f)), `${run}: ${f} missing`);
      }
    }
  });

  test('loader paths: "../" outside the lib dir, "./" inside it, absolute with -rel=false', () => {
    const example = gen.index.implementors.chat;
    const hashes = programHashes();
    const cases = [
      { out: gen.relOut, app: 'chat', loaderPath: path.relative(path.join(gen.relOut, 'lib'), example) },
      { out: gen.relOut, app: 'tools/calc', loaderPath: './bin/calc' },
      { out: gen.absOut, app: 'chat', loaderPath: example },
      { out: gen.absOut, app: 'tools/calc', loaderPath: gen.calc },
    ];
    assert.match(cases[0].loaderPath, /^\.\.\//);
    for (const c of cases) {
      const blocks = registryBlocks(c.out);
      assert.deepEqual(Object.keys(blocks), ['chat', 'tools/calc']);
      assert.deepEqual(
        blocks[c.app],
        { ident: c.app.replace('/', '_'), loaderPath: c.loaderPath, hash: hashes[c.app] },
        `${c.app} in ${path.basename(c.out)}`,
      );
    }
  });
});

describe('strict TypeScript over the declarations beside the generated modules', { timeout: 300_000 }, () => {
  const roots = { '@gen': path.join(workDir, 'rel'), '@kinds': kindsOut };

  test('declarations sit beside every index.js and zdialapp.js', () => {
    for (const out of [path.join(workDir, 'rel'), path.join(workDir, 'abs'), kindsOut]) {
      const modules = fs.readdirSync(out, { recursive: true }).filter((f) => /(^|\/)(index|zdialapp)\.js$/.test(f));
      assert.ok(modules.length >= 3, `${out}: ${modules}`);
      for (const m of modules) assert.ok(fs.existsSync(path.join(out, m.replace(/\.js$/, '.d.ts'))), `${out}: ${m}`);
    }
  });

  test('accepts every shape through every library, and the test page', () => {
    const files = [path.join(typesDir, 'consumer.ts'), path.join(e2eDir, 'page/main.ts')];
    const diagnostics = typecheck(path.join(workDir, 'tsc-ok'), files, roots);
    assert.deepEqual(diagnostics, []);
  });

  test('rejects wrong request and callback types and unknown methods, each on its line', () => {
    const file = path.join(typesDir, 'mistakes.ts');
    const diagnostics = typecheck(path.join(workDir, 'tsc-mistakes'), [file], roots);
    assert.deepEqual(
      diagnostics.map(({ file: f, line, code }) => ({ file: f, line, code })),
      expectedErrors(file),
      diagnostics.map((d) => `${d.line} ${d.code} ${d.text}`).join('\n'),
    );
  });
});

describe('webpack 5 production bundles of the generated trees', () => {
  test('bundle with no error: mixed-case schema, nested library, both loader path forms', () => {
    for (const b of [pageBuild, harnessBuild]) {
      assert.deepEqual(b.errors, [], `${b.name}:\n${b.errors.join('\n')}`);
      assert.ok(!b.warnings.some((w) => /Module not found/.test(w)), `${b.name}: ${b.warnings.join('\n')}`);
    }
  });

  test('emit every program once, as quavens/<md5>', () => {
    const emitted = Object.values(programHashes()).map((h) => `quavens/${h}`).sort();
    for (const b of [pageBuild, harnessBuild]) {
      assert.deepEqual(b.assets.filter((a) => a.startsWith('quavens/')), emitted, b.name);
    }
  });
});

describe('in headless Chromium against a gRPC-Web server', { timeout: 180_000 }, () => {
  let server;
  let browser;
  let page;
  let pageErrors = [];
  let startedAt;
  const call = (fn, ...args) => page.evaluate(([f, a]) => window.e2e[f](...a), [fn, args]);

  before(
    async () => {
      startedAt = process.hrtime.bigint();
      server = await startServer({
        descriptorSet: gen.descriptorSet,
        bundleDir: path.join(workDir, 'page'),
        pagePath: path.join(e2eDir, 'page/index.html'),
      });
      browser = await openPage(server.url);
      ({ page, pageErrors } = browser);
    },
    { timeout: 120_000 },
  );

  after(async () => {
    if (page) {
      fs.mkdirSync(artifactDir('e2e'), { recursive: true });
      await page.screenshot({ path: path.join(artifactDir('e2e'), 'e2e-page.png'), fullPage: true }).catch(() => {});
    }
    if (browser) await browser.close();
    if (server) await server.close();
    if (startedAt) times['browser test'] = Number(process.hrtime.bigint() - startedAt) / 1e9;
  });

  test('a unary call resolves with the reply message; the metadata reached the server', async () => {
    const reply = await call('say', 'hello');
    assert.equal(reply.isReply, true);
    assert.equal(reply.text, 'echo hello via quaven.chat.ChatService');
    assert.ok(Math.abs(reply.atSeconds - Date.now() / 1000) < 600, `timestamp ${reply.atSeconds}`);
  });

  test('unary calls through the nested library: resolved, and rejected with the server code', async () => {
    assert.deepEqual(await call('lookup', 'u1'), { resolved: { id: 'u1', name: 'Ada' } });
    assert.deepEqual(await call('lookup', 'nobody'), { rejected: { code: 5, message: 'no user nobody' } });
  });

  test('server streaming hands each message to the callback in order, then resolves with status 0', async () => {
    const r = await call('listen', 'lobby', 4, 0);
    assert.deepEqual(
      r.events,
      [1, 2, 3, 4].map((seq) => ({ seq, room: 'lobby', text: `message ${seq}` })),
    );
    assert.equal(r.resolved.code, 0);
  });

  test('server streaming that fails rejects with the final status after the messages before it', async () => {
    const r = await call('listen', 'attic', 5, 2);
    assert.deepEqual(r.events.map((e) => e.seq), [1, 2]);
    assert.deepEqual(r.rejected, { code: 14, details: 'room attic closed' });
  });

  test('the proxy received service name, permissions and the program table', async () => {
    const hashes = programHashes();
    const programs = Object.fromEntries(
      Object.entries(hashes).map(([app, h]) => [app, { path: `/quavens/${h}`, hash: h }]),
    );
    const seen = await call('connections');
    const permissions = {
      'quaven.chat.ChatService': ['contacts.read', 'messages.send'],
      'quaven.common.UserDirectory': ['contacts.read'],
    };
    assert.deepEqual([...new Set(seen.map((c) => c.sname))].sort(), Object.keys(permissions));
    for (const c of seen) {
      assert.deepEqual(c.permissions, permissions[c.sname], c.sname);
      assert.deepEqual(c.programs, programs, c.sname);
      assert.equal(c.proxyAppsAsExported, true, c.sname);
      assert.equal(c.host, server.url);
    }
  });

  test('the page fetches each program at its path; MD5 of the bytes = hash = emitted name', async () => {
    const [c] = await call('connections');
    for (const [app, info] of Object.entries(c.programs)) {
      const r = await call('fetchAsset', info.path);
      assert.equal(r.status, 200, app);
      const bytes = Buffer.from(r.base64, 'base64');
      assert.ok(bytes.equals(fs.readFileSync(gen.index.implementors[app])), `${app}: bytes differ`);
      assert.equal(md5(bytes), info.hash, app);
      assert.equal(info.path, `/quavens/${info.hash}`, app);
    }
  });

  test('the page threw no error', () => {
    assert.deepEqual(pageErrors, []);
  });
});

describe('client streaming and bidirectional, in Node against fake transports', { timeout: 60_000 }, () => {
  let h;
  before(() => {
    h = createRequire(import.meta.url)(path.join(workDir, 'harness/harness.cjs'));
  });

  const unframe = (bytes) => bytes.slice(5); // gRPC-Web frame: flag byte + length

  test('client streaming: over the WebSocket transport with the client\'s host and metadata; reply to the callback, status to the handlers', async () => {
    const summary = new h.UploadSummary();
    summary.setSize(5);
    summary.setChunks(2);
    const cases = [
      { name: 'ok', fake: (b) => b.withMessages([summary]), replies: [[5, 2]], code: 0, details: '' },
      {
        name: 'failing',
        fake: (b) => b.withPreTrailersError(h.grpc.Code.ResourceExhausted, 'too big'),
        replies: [],
        code: 8,
        details: 'too big',
      },
    ];
    for (const c of cases) {
      const requests = [];
      const starts = [];
      const sent = [];
      const elsewhere = [];
      h.target.websocket = c
        .fake(
          new h.FakeTransportBuilder()
            .withRequestListener((o) => requests.push(o))
            .withHeadersListener((md) => starts.push(md))
            .withMessageListener((b) => sent.push(b)),
        )
        .build();
      const own = new h.FakeTransportBuilder().withRequestListener((o) => elsewhere.push(o)).build();
      h.useTransport(own);

      const replies = [];
      const stream = await h.ChatService.Upload((msg) => replies.push(msg));
      const client = h.connections.at(-1).client;
      // Started at once, before any request.
      assert.equal(requests.length, 1, c.name);
      assert.equal(requests[0].url, `${client.serviceHost}/quaven.chat.ChatService/Upload`);
      assert.deepEqual(starts[0].get('x-quaven-service'), ['quaven.chat.ChatService']);

      const statuses = [];
      const ended = new Promise((resolve) => {
        stream.on('status', (s) => statuses.push(['status', s.code, s.details]));
        stream.on('end', (s) => {
          statuses.push(['end', s.code, s.details]);
          resolve();
        });
      });
      for (const data of ['ab', 'cde']) {
        const chunk = new h.Chunk();
        chunk.setData(Buffer.from(data));
        assert.equal(stream.write(chunk), stream);
      }
      stream.end();
      await ended;

      assert.deepEqual(
        sent.map((b) => Buffer.from(h.Chunk.deserializeBinary(unframe(b)).getData_asU8()).toString()),
        ['ab', 'cde'],
      );
      assert.ok(replies.every((m) => m instanceof h.UploadSummary));
      assert.deepEqual(replies.map((m) => [m.getSize(), m.getChunks()]), c.replies, c.name);
      assert.deepEqual(statuses, [['status', c.code, c.details], ['end', c.code, c.details]], c.name);
      // The client's own transport was neither used nor changed.
      assert.equal(elsewhere.length, 0);
      assert.equal(client.options.transport, own);
    }
  });

  test('bidirectional: starts over the WebSocket transport, restores the HTTP one, replies reach the callback', async () => {
    // Each index module makes its two transports once, when it loads.
    assert.deepEqual(h.made.map((m) => m.kind), ['websocket', 'crossBrowser']);
    const [ws, http] = h.made;
    assert.deepEqual(ws.args, []);
    assert.deepEqual(http.args, [{ withCredentials: true }]);

    const replies = ['one', 'two', 'three'].map((text) => {
      const r = new h.SayReply();
      r.setText(text);
      return r;
    });
    const wsRequests = [];
    const wsStarts = [];
    const sent = [];
    const elsewhere = [];
    h.target.websocket = new h.FakeTransportBuilder()
      .withRequestListener((o) => wsRequests.push(o))
      .withHeadersListener((md) => wsStarts.push(md))
      .withMessageListener((b) => sent.push(b))
      .withMessages(replies)
      .build();
    h.target.crossBrowser = new h.FakeTransportBuilder().withRequestListener((o) => elsewhere.push(o)).build();
    h.useTransport(new h.FakeTransportBuilder().withRequestListener((o) => elsewhere.push(o)).build());

    const got = [];
    const stream = await h.ChatService.Converse((msg) => got.push(msg));
    const client = h.connections.at(-1).client;
    assert.equal(wsRequests.length, 1);
    assert.match(wsRequests[0].url, /\/quaven\.chat\.ChatService\/Converse$/);
    assert.equal(wsStarts.length, 1);
    assert.deepEqual(wsStarts[0].get('x-quaven-service'), ['quaven.chat.ChatService']);
    assert.equal(client.options.transport, http.factory);

    const ended = new Promise((resolve) => stream.on('end', resolve));
    for (const text of ['hi', 'there']) {
      const req = new h.SayRequest();
      req.setText(text);
      stream.write(req);
    }
    stream.end();
    assert.equal((await ended).code, 0);

    assert.ok(got.every((m) => m instanceof h.SayReply));
    assert.deepEqual(got.map((m) => m.getText()), ['one', 'two', 'three']);
    assert.deepEqual(sent.map((b) => h.SayRequest.deserializeBinary(unframe(b)).getText()), ['hi', 'there']);
    assert.equal(elsewhere.length, 0);
  });
});
