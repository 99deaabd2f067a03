// The Vite plugin in an app laid out as users do: the config holds the
// plugin and the dev server's proxy settings for the gRPC-Web server, and
// nothing else. `vite build` + `vite preview`, then the `vite` dev server
// with the schema edited, broken and fixed under it, each with the page in
// Chromium against the real gRPC-Web test server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { timestampFromDate } from '@bufbuild/protobuf/wkt';
import { createServer, preview } from 'vite';
import { openPage } from './browser.mjs';
import { e2eDir, exampleDir, md5, mustRun, quavengen, rootDir, run, toolEnv, workDir } from './env.mjs';
import { startServer } from './server.mjs';

const dir = `${workDir}-vite`;
const app = path.join(dir, 'app');
const chatProto = path.join(app, 'proto/Chat.proto');
const chatText = fs.readFileSync(path.join(exampleDir, 'proto/Chat.proto'), 'utf8');
const withNote = chatText.replace('  google.protobuf.Timestamp at = 2;\n', '  google.protobuf.Timestamp at = 2;\n  string note = 3;\n');
const broken = withNote.replace('string note = 3;', 'string note = 3');
// Small enough that Vite would inline it as a data: URL.
const program = Buffer.from('the chat program\n');
const viteCli = path.join(rootDir, 'node_modules/vite/bin/vite.js');
// The generator and protoc on PATH, as the plugin's defaults expect.
const env = { ...toolEnv, PATH: `${path.dirname(quavengen)}${path.delimiter}${toolEnv.PATH}` };

function setUpApp() {
  if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
  assert.notEqual(withNote, chatText);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(path.join(e2eDir, 'fixtures/vite-app'), app, { recursive: true });
  fs.cpSync(path.join(exampleDir, 'proto'), path.join(app, 'proto'), { recursive: true });
  fs.mkdirSync(path.join(app, 'bin'));
  fs.writeFileSync(path.join(app, 'bin/chat-app'), program);
  // The server speaks the schema as it will be after the edit; before it,
  // the page's SayReply has no note and skips the field.
  const next = path.join(dir, 'next');
  fs.cpSync(path.join(app, 'proto'), next, { recursive: true });
  fs.writeFileSync(path.join(next, 'Chat.proto'), withNote);
  const descriptorSet = path.join(dir, 'chat.fds');
  mustRun('protoc', [`--descriptor_set_out=${descriptorSet}`, '--include_imports', '-I.', 'Chat.proto', 'common/user.proto'], { cwd: next });
  return descriptorSet;
}

function chatServices(registry) {
  const chat = registry.getService('quaven.chat.ChatService');
  const directory = registry.getService('quaven.common.UserDirectory');
  return (router) => {
    router.service(chat, {
      say: (req) => ({ text: `echo ${req.text}`, at: timestampFromDate(new Date()), note: 'fresh' }),
      async *listen(req) {
        for (let seq = 1; seq <= req.count; seq++) yield { seq, room: req.room, text: `message ${seq}` };
      },
    });
    router.service(directory, {
      lookup: (req) => ({ id: req.id, name: 'Ada' }),
    });
  };
}

// What every mode's page does against the server; `note` is null before the edit.
async function exercise(page, note) {
  assert.deepEqual(await page.evaluate(() => window.e2e.say('hi')), { text: 'echo hi', note });
  assert.deepEqual(await page.evaluate(() => window.e2e.lookup('u1')), { resolved: { id: 'u1', name: 'Ada' } });
  assert.deepEqual(await page.evaluate(() => window.e2e.listen('lobby', 3)), {
    events: ['1 message 1', '2 message 2', '3 message 3'],
    code: 0,
  });
  // The program: an asset of its own at quavens/<md5>, with its bytes.
  const programs = await page.evaluate(() => window.e2e.programs());
  const hash = md5(program);
  assert.equal(programs.chat.hash, hash);
  assert.equal(new URL(programs.chat.path, page.url()).pathname, `/quavens/${hash}`);
  const fetched = await page.evaluate((url) => window.e2e.fetchBase64(url), programs.chat.path);
  assert.deepEqual(fetched, { status: 200, base64: program.toString('base64') });
}

let grpcServer;
let savedPath;

before(async () => {
  const descriptorSet = setUpApp();
  grpcServer = await startServer({ descriptorSet, bundleDir: dir, pagePath: path.join(app, 'index.html'), services: chatServices });
  process.env.QUAVEN_GRPC_WEB = grpcServer.url;
  savedPath = process.env.PATH;
  process.env.PATH = env.PATH;
});

after(async () => {
  if (grpcServer) await grpcServer.close();
  if (savedPath !== undefined) process.env.PATH = savedPath;
});

const ready = (page) => page.waitForFunction(() => document.getElementById('state').textContent === 'ready');

describe('vite build and vite preview', { timeout: 240_000 }, () => {
  let server;
  let browser;
  after(async () => {
    if (browser) await browser.close();
    if (server) await new Promise((r) => server.httpServer.close(r));
  });

  test('the build emits the program under quavens/<md5>, never inlined', () => {
    const r = mustRun('node', [viteCli, 'build'], { cwd: app, env: { ...env, QUAVEN_GRPC_WEB: grpcServer.url }, timeoutMs: 180_000 });
    assert.match(r.stdout, /\[quavengen\] Generating quaven\.chat chat/);
    const asset = path.join(app, 'dist/quavens', md5(program));
    assert.deepEqual(fs.readFileSync(asset), program);
    const js = fs.readdirSync(path.join(app, 'dist/assets')).filter((f) => f.endsWith('.js'));
    for (const f of js) assert.doesNotMatch(fs.readFileSync(path.join(app, 'dist/assets', f), 'utf8'), /data:application\/octet-stream/);
  });

  test('the page under vite preview: unary, server streaming, the program', async () => {
    server = await preview({ root: app, logLevel: 'silent', preview: { host: '127.0.0.1', port: 0 } });
    browser = await openPage(server.resolvedUrls.local[0].replace(/\/$/, ''));
    await exercise(browser.page, null);
    assert.deepEqual(browser.pageErrors, []);
  });
});

describe('the vite dev server, with the schema edited under it', { timeout: 300_000 }, () => {
  let server;
  let browser;
  const logs = [];
  const logger = {
    hasWarned: false,
    info: (msg) => logs.push(msg),
    warn: (msg) => logs.push(msg),
    warnOnce: (msg) => logs.push(msg),
    error: (msg) => logs.push(msg),
    clearScreen: () => {},
    hasErrorLogged: () => false,
  };
  // Marks the page, so that a wait can tell the reloaded one.
  const mark = () => browser.page.evaluate(() => (window.stale = true));
  const reloaded = () =>
    browser.page.waitForFunction(() => !window.stale && document.getElementById('state').textContent === 'ready', null, {
      timeout: 120_000,
    });
  const overlayText = () =>
    browser.page.evaluate(() => document.querySelector('vite-error-overlay')?.shadowRoot.textContent ?? null);

  before(async () => {
    server = await createServer({ root: app, customLogger: logger, clearScreen: false, server: { host: '127.0.0.1', port: 0 } });
    await server.listen();
    browser = await openPage(server.resolvedUrls.local[0].replace(/\/$/, ''));
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('the page works, and the progress lines went to the logger', async () => {
    await exercise(browser.page, null);
    assert.ok(logs.some((l) => /\[quavengen\] Generating quaven\.chat chat/.test(l)), logs.join('\n'));
  });

  test('a field added to the schema reaches the page by itself', async () => {
    await mark();
    fs.writeFileSync(chatProto, withNote);
    await reloaded();
    await exercise(browser.page, 'fresh');
  });

  test('a broken schema shows the overlay with its spot; the fix recovers', async () => {
    await mark();
    fs.writeFileSync(chatProto, broken);
    await browser.page.waitForFunction(() => document.querySelector('vite-error-overlay'), null, { timeout: 120_000 });
    const text = await overlayText();
    assert.match(text, /quavengen: .*Chat\.proto:\d+:\d+: Expected ";"/);
    assert.ok(text.includes(`${chatProto}:`), text);
    // A page opened now sees it too.
    await browser.page.reload();
    await browser.page.waitForFunction(() => document.querySelector('vite-error-overlay'), null, { timeout: 30_000 });

    await mark();
    fs.writeFileSync(chatProto, withNote);
    await reloaded();
    assert.equal(await overlayText(), null);
    await exercise(browser.page, 'fresh');
    assert.deepEqual(browser.pageErrors, []);
  });
});

test('vite build with a broken schema fails with the message', { timeout: 180_000 }, () => {
  fs.writeFileSync(chatProto, broken);
  const r = run('node', [viteCli, 'build'], { cwd: app, env, timeoutMs: 180_000 });
  assert.notEqual(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout + r.stderr, /quavengen: .*Chat\.proto:\d+:\d+: Expected ";"/);
});
