// The two stream shapes for real: the example chat app generated with the
// real toolchain, bundled by webpack, and driven in headless Chromium over
// a real WebSocket against a loopback server that speaks gRPC-Web's
// WebSocket protocol (ws-server.mjs), beside the HTTP gRPC-Web endpoint
// that serves the unary calls made afterwards. The page reaches the server
// through whatever client the proxy package's connectMyQApp builds; a tap
// in between keeps that client so the page can call it again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { create, createFileRegistry, fromBinary, toBinary } from '@bufbuild/protobuf';
import { FileDescriptorSetSchema } from '@bufbuild/protobuf/wkt';
import { openPage } from './browser.mjs';
import { build, common } from './bundle.mjs';
import { artifactDir, e2eDir, exampleDir, mustRun, quavengen, workDir } from './env.mjs';
import { startServer } from './server.mjs';
import { typecheck } from './typecheck.mjs';
import { streamEndpoint } from './ws-server.mjs';

const dir = `${workDir}-streams`;
const genRoot = path.join(dir, 'gen');
const pageDir = path.join(e2eDir, 'streams');
const descriptorSet = path.join(dir, 'chat.fds');

function pageConfig() {
  const base = common(genRoot);
  // The proxy package the suite uses, under a name of its own for the tap.
  const underTest =
    base.resolve.alias['@quaven/proxy'] ??
    path.dirname(createRequire(import.meta.url).resolve('@quaven/proxy/package.json'));
  return {
    ...base,
    name: 'streams page',
    target: 'web',
    entry: path.join(pageDir, 'page.ts'),
    output: { path: path.join(dir, 'page'), filename: 'main.js', publicPath: '/', clean: true },
    resolve: {
      ...base.resolve,
      alias: [
        { name: '@quaven/proxy', onlyModule: true, alias: path.join(pageDir, 'proxy-tap.js') },
        { name: '@quaven/proxy-under-test', onlyModule: true, alias: underTest },
        { name: '@streams', alias: pageDir },
        ...Object.entries(base.resolve.alias).map(([name, alias]) => ({ name, alias })),
      ],
    },
  };
}

// The example's two streaming methods. Upload refuses a chunk longer than
// 8 bytes; Converse echoes each text, ends with an error on "fail" and
// hangs up without a status on "hangup".
function chatStreams(registry) {
  const type = (name) => registry.getMessage(`quaven.chat.${name}`);
  const [Chunk, UploadSummary, SayRequest, SayReply] = ['Chunk', 'UploadSummary', 'SayRequest', 'SayReply'].map(type);
  return {
    'quaven.chat.ChatService/Upload': (call) => {
      let size = 0;
      let chunks = 0;
      call.onRequest = (bytes) => {
        const { data } = fromBinary(Chunk, bytes);
        if (data.length > 8) return call.end(8, `chunk of ${data.length} bytes is too big`);
        size += data.length;
        chunks++;
      };
      call.onFinish = () => {
        call.send(toBinary(UploadSummary, create(UploadSummary, { size: BigInt(size), chunks })));
        call.end(0);
      };
    },
    'quaven.chat.ChatService/Converse': (call) => {
      call.onRequest = (bytes) => {
        const { text } = fromBinary(SayRequest, bytes);
        if (text === 'fail') return call.end(3, 'cannot say fail');
        if (text === 'hangup') return call.hangUp();
        call.send(toBinary(SayReply, create(SayReply, { text: `echo ${text}` })));
      };
      call.onFinish = () => call.end(0);
    },
  };
}

let server;
let endpoint;
let browser;
let registry;

before(
  async () => {
    if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    mustRun(quavengen, ['-index', path.join(exampleDir, 'quaven.index'), '-out', genRoot], { cwd: dir });
    const protoDir = path.join(exampleDir, 'proto');
    mustRun('protoc', [`--descriptor_set_out=${descriptorSet}`, '--include_imports', `-I=${protoDir}`, 'Chat.proto'], {
      cwd: protoDir,
    });
    const [page] = await build([pageConfig()]);
    assert.deepEqual(page.errors, [], page.errors.join('\n'));
    registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
    endpoint = streamEndpoint(chatStreams(registry));
    server = await startServer({
      descriptorSet,
      bundleDir: path.join(dir, 'page'),
      pagePath: path.join(pageDir, 'index.html'),
      onUpgrade: endpoint.onUpgrade,
    });
    browser = await openPage(server.url);
  },
  { timeout: 300_000 },
);

after(async () => {
  if (browser) {
    fs.mkdirSync(artifactDir('streams'), { recursive: true });
    await browser.page.screenshot({ path: path.join(artifactDir('streams'), 'streams-page.png'), fullPage: true }).catch(() => {});
    await browser.close();
  }
  if (endpoint) endpoint.closeAll();
  if (server) await server.close();
});

const run = (fn, ...args) => browser.page.evaluate(([f, a]) => window.streams[f](...a), [fn, args]);

// The server's view of the last stream, once its connection is done with.
async function lastCall() {
  const call = endpoint.calls.at(-1);
  for (let i = 0; i < 100 && call && !call.done; i++) {
    await new Promise((r) => setTimeout(r, 20));
  }
  return call;
}

function texts(call, typeName) {
  const schema = registry.getMessage(`quaven.chat.${typeName}`);
  return call.requests.map((b) => fromBinary(schema, b));
}

// The stream used the client's metadata, and the client went on to make
// unary calls over HTTP: straight on it, and through the library.
function assertAfterwards(r, call) {
  for (const [k, v] of Object.entries({ ...r.metadata, 'x-grpc-web': '1' })) {
    assert.equal(call.metadata[k], v, `metadata ${k}`);
  }
  assert.match(r.sameClient, /^echo same\b/);
  assert.match(r.unary, /^echo after\b/);
}

describe('client streaming in Chromium over the WebSocket transport', { timeout: 120_000 }, () => {
  test('several requests, one reply through the callback, then status 0 on "status" and "end"', async () => {
    const r = await run('upload', ['ab', 'cde', 'f']);
    assert.deepEqual(r.events, ['sent ab', 'sent cde', 'sent f', 'reply 6 bytes in 3', 'status 0 ', 'end 0 ']);
    const call = await lastCall();
    assert.equal(call.path, 'quaven.chat.ChatService/Upload');
    assert.deepEqual(
      texts(call, 'Chunk').map((c) => Buffer.from(c.data).toString()),
      ['ab', 'cde', 'f'],
    );
    assert.equal(call.finished, true);
    assertAfterwards(r, call);
  });

  test('an error status reaches the handlers; the callback gets nothing', async () => {
    const r = await run('upload', ['ab', 'far too long', 'c']);
    assert.deepEqual(r.events, [
      'sent ab',
      'sent far too long',
      'sent c',
      'status 8 chunk of 12 bytes is too big',
      'end 8 chunk of 12 bytes is too big',
    ]);
    assertAfterwards(r, await lastCall());
  });

  test('cancel() ends the call at the server; no handler fires after it', async () => {
    const r = await run('upload', ['ab'], { cancel: true });
    assert.deepEqual(r.events, ['sent ab', 'cancelled']);
    const call = await lastCall();
    assert.deepEqual(texts(call, 'Chunk').map((c) => Buffer.from(c.data).toString()), ['ab']);
    assert.equal(call.cancelled, true);
    assert.equal(call.finished, false);
    assertAfterwards(r, call);
  });
});

describe('bidirectional streaming in Chromium over the WebSocket transport', { timeout: 120_000 }, () => {
  test('messages each way interleave; end() closes the sending side and status 0 arrives', async () => {
    const r = await run('converse', ['a', 'b', 'c']);
    assert.deepEqual(r.events, [
      'sent a',
      'reply echo a',
      'sent b',
      'reply echo b',
      'sent c',
      'reply echo c',
      'status 0 ',
      'end 0 ',
    ]);
    const call = await lastCall();
    assert.equal(call.path, 'quaven.chat.ChatService/Converse');
    assert.deepEqual(texts(call, 'SayRequest').map((m) => m.text), ['a', 'b', 'c']);
    assert.equal(call.finished, true);
    assertAfterwards(r, call);
  });

  test('an error status reaches the handlers after the replies before it', async () => {
    const r = await run('converse', ['a', 'fail', 'b']);
    assert.deepEqual(r.events, [
      'sent a',
      'reply echo a',
      'sent fail',
      'status 3 cannot say fail',
      'end 3 cannot say fail',
    ]);
    assertAfterwards(r, await lastCall());
  });

  test('cancel() ends the call at the server; no handler fires after it', async () => {
    const r = await run('converse', ['a', 'b'], { cancel: true });
    assert.deepEqual(r.events, ['sent a', 'reply echo a', 'sent b', 'reply echo b', 'cancelled']);
    const call = await lastCall();
    assert.equal(call.cancelled, true);
    assert.equal(call.finished, false);
    assertAfterwards(r, call);
  });

  test('a server that hangs up without a status ends the stream with an error status', async () => {
    const r = await run('converse', ['a', 'hangup']);
    const why = 'Response closed without grpc-status (Headers only)';
    assert.deepEqual(r.events, ['sent a', 'reply echo a', 'sent hangup', `status 2 ${why}`, `end 2 ${why}`]);
    assertAfterwards(r, await lastCall());
  });
});

describe('a WebSocket refused or closed by the server ends either stream with an error status', { timeout: 120_000 }, () => {
  const why = 'Response closed without headers';
  for (const mode of ['refuse', 'close']) {
    for (const [shape, sent] of [['upload', 'sent ab'], ['converse', 'sent ab']]) {
      test(`${shape}, ${mode}`, async () => {
        endpoint.refuseNext = mode;
        const r = await run(shape, ['ab']);
        assert.deepEqual(r.events, [sent, `status 2 ${why}`, `end 2 ${why}`]);
        const call = await lastCall();
        assert.equal(call.refused ?? false, mode === 'refuse');
        assert.match(r.sameClient, /^echo same\b/);
        assert.match(r.unary, /^echo after\b/);
      });
    }
  }
});

test('the streams page threw no error', () => {
  assert.deepEqual(browser.pageErrors, []);
});

test('the page type-checks in strict TypeScript', { timeout: 180_000 }, () => {
  const diagnostics = typecheck(path.join(dir, 'tsc'), [path.join(pageDir, 'page.ts')], {
    '@gen': genRoot,
    '@streams': pageDir,
  });
  assert.deepEqual(diagnostics, [], diagnostics.map((d) => `${d.line} ${d.code} ${d.text}`).join('\n'));
});
