// The built-in compiler for real: the example app generated with
// `-compiler builtin` and no PATH at all is the tree protoc mode writes,
// byte for byte, and the e2e page bundled from it passes in headless
// Chromium against the gRPC-Web server as the protoc tree's does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { build, pageConfig } from './bundle.mjs';
import { artifactDir, e2eDir, exampleDir, mustRun, quavengen, workDir } from './env.mjs';
import { startServer } from './server.mjs';

const dir = `${workDir}-builtin`;

// Every file of a tree but the remembered state, by relative path.
function files(root) {
  const out = {};
  for (const f of fs.readdirSync(root, { recursive: true })) {
    const p = path.join(root, f);
    if (fs.statSync(p).isFile() && !f.endsWith('.quavengen-state')) out[f] = fs.readFileSync(p, 'utf8');
  }
  return out;
}

let runs;
let descriptorSet;

before(
  () => {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    const example = JSON.parse(fs.readFileSync(path.join(exampleDir, 'quaven.index'), 'utf8'));
    const index = {
      ...example,
      protos: example.protos.map((p) => ({ ...p, path: path.resolve(exampleDir, p.path) })),
      implementors: Object.fromEntries(
        Object.entries(example.implementors).map(([app, prog]) => [app, path.resolve(exampleDir, prog)]),
      ),
    };
    fs.writeFileSync(path.join(dir, 'quaven.index'), JSON.stringify(index, null, 2));
    runs = {
      builtin: mustRun(quavengen, ['-compiler', 'builtin', '-out', 'builtin'], { cwd: dir, env: { PATH: '' } }),
      protoc: mustRun(quavengen, ['-out', 'protoc'], { cwd: dir }),
    };
    descriptorSet = path.join(dir, 'example.fds');
    mustRun('protoc', [
      `--descriptor_set_out=${descriptorSet}`,
      '--include_imports',
      `-I=${path.join(exampleDir, 'proto')}`,
      ...index.protos.map((p) => p.path),
    ]);
  },
  { timeout: 120_000 },
);

test('the builtin tree is the protoc tree, and says so as protoc mode does', () => {
  assert.equal(runs.builtin.stdout, runs.protoc.stdout);
  assert.equal(runs.builtin.stderr, '');
  assert.deepEqual(files(path.join(dir, 'builtin')), files(path.join(dir, 'protoc')));
});

describe('the page bundled from the builtin tree, in headless Chromium', { timeout: 240_000 }, () => {
  let server;
  let browser;
  let page;
  let pageErrors = [];
  const call = (fn, ...args) => page.evaluate(([f, a]) => window.e2e[f](...a), [fn, args]);

  before(
    async () => {
      const [b] = await build([pageConfig(path.join(dir, 'builtin'), path.join(dir, 'page'))]);
      assert.deepEqual(b.errors, []);
      server = await startServer({
        descriptorSet,
        bundleDir: path.join(dir, 'page'),
        pagePath: path.join(e2eDir, 'page/index.html'),
      });
      browser = await openPage(server.url);
      ({ page, pageErrors } = browser);
    },
    { timeout: 200_000 },
  );

  after(async () => {
    if (page) {
      fs.mkdirSync(artifactDir('builtin'), { recursive: true });
      await page.screenshot({ path: path.join(artifactDir('builtin'), 'page.png'), fullPage: true }).catch(() => {});
    }
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('unary calls resolve with the reply (a well-known type in it), or reject with the server code', async () => {
    const reply = await call('say', 'hello');
    assert.equal(reply.isReply, true);
    assert.equal(reply.text, 'echo hello via quaven.chat.ChatService');
    assert.ok(Math.abs(reply.atSeconds - Date.now() / 1000) < 600, `timestamp ${reply.atSeconds}`);
    assert.deepEqual(await call('lookup', 'u1'), { resolved: { id: 'u1', name: 'Ada' } });
    assert.deepEqual(await call('lookup', 'nobody'), { rejected: { code: 5, message: 'no user nobody' } });
  });

  test('server streaming: the messages in order, then the final status', async () => {
    const ok = await call('listen', 'lobby', 3, 0);
    assert.deepEqual(
      ok.events,
      [1, 2, 3].map((seq) => ({ seq, room: 'lobby', text: `message ${seq}` })),
    );
    assert.equal(ok.resolved.code, 0);
    const failed = await call('listen', 'attic', 5, 2);
    assert.deepEqual(failed.events.map((e) => e.seq), [1, 2]);
    assert.deepEqual(failed.rejected, { code: 14, details: 'room attic closed' });
  });

  test('the page threw no error', () => {
    assert.deepEqual(pageErrors, []);
  });
});
