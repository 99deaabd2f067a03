// The webpack plugin in a project laid out as users do: a root-named schema
// tree under protos/ (the plugin's includes), the generated tree under
// src/gen, and the app's own webpack.config.js. webpack watches it through
// the Node API while a browser uses the page through the development proxy;
// the command-line build runs once with a broken schema.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { timestampFromDate } from '@bufbuild/protobuf/wkt';
import webpack from 'webpack';
import { openPage } from './browser.mjs';
import { e2eDir, mustRun, quavengen, rootDir, run, toolEnv, workDir } from './env.mjs';
import { startServer } from './server.mjs';

const dir = `${workDir}-plugin`;
const app = path.join(dir, 'app');
const money = path.join(app, 'protos/acme/type/money.proto');
const moneyText = fs.readFileSync(path.join(e2eDir, 'fixtures/rooted/acme/type/money.proto'), 'utf8');
const withNote = moneyText.replace('  int64 units = 2;\n', '  int64 units = 2;\n  string note = 3;\n');
const broken = withNote.replace('string note = 3;', 'string note = 3');
// The generator and protoc found on PATH, as the plugin's defaults expect.
const env = { ...toolEnv, PATH: `${path.dirname(quavengen)}${path.delimiter}${toolEnv.PATH}` };

function setUpApp() {
  if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(path.join(e2eDir, 'fixtures/plugin-app'), app, { recursive: true });
  fs.cpSync(path.join(e2eDir, 'fixtures/rooted/acme'), path.join(app, 'protos/acme'), { recursive: true });
  fs.mkdirSync(path.join(app, 'bin'));
  fs.writeFileSync(path.join(app, 'bin/shop'), 'the shop program\n');
  // The server speaks the schema as it will be after the edit; before it,
  // the page's Money has no note and skips the field.
  const next = path.join(dir, 'next');
  fs.cpSync(path.join(app, 'protos'), next, { recursive: true });
  fs.writeFileSync(path.join(next, 'acme/type/money.proto'), withNote);
  const descriptorSet = path.join(dir, 'shop.fds');
  mustRun('protoc', [`--descriptor_set_out=${descriptorSet}`, '--include_imports', 'acme/shop/v1/shop.proto'], { cwd: next });
  return descriptorSet;
}

function shopServices(registry) {
  const shop = registry.getService('acme.shop.v1.Shop');
  return (router) =>
    router.service(shop, {
      price(req) {
        return {
          price: { currency: { code: 'EUR' }, units: BigInt(req.sku.length), note: 'rounded' },
          at: timestampFromDate(new Date()),
        };
      },
    });
}

describe('the webpack plugin, watching, with the page in Chromium', { timeout: 300_000 }, () => {
  let server;
  let browser;
  let watching;
  const builds = [];
  let notify = () => {};
  let savedPath;

  // Resolves with build number `n` (from 0), or fails after 120 s.
  const build = (n) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no build ${n + 1} within 120 s`)), 120_000);
      notify = () => {
        if (builds.length > n) {
          clearTimeout(timer);
          resolve(builds[n]);
        }
      };
      notify();
    });
  // Longer than the watcher's delay and its accuracy for new directories.
  const quiet = () => new Promise((r) => setTimeout(r, 2500));
  const price = async () => {
    await browser.page.reload();
    await browser.page.waitForFunction(() => document.getElementById('state').textContent === 'ready');
    return browser.page.evaluate(() => window.e2e.price('book'));
  };

  before(async () => {
    const descriptorSet = setUpApp();
    savedPath = process.env.PATH;
    process.env.PATH = env.PATH;
    const config = createRequire(import.meta.url)(path.join(app, 'webpack.config.js'));
    const compiler = webpack({ ...config, infrastructureLogging: { level: 'none' } });
    watching = compiler.watch({ aggregateTimeout: 100 }, (err, stats) => {
      builds.push(err ? { errors: [err.message] } : { errors: stats.compilation.errors });
      notify();
    });
    const first = await build(0);
    assert.deepEqual(first.errors, []);
    server = await startServer({
      descriptorSet,
      bundleDir: path.join(app, 'dist'),
      pagePath: path.join(app, 'index.html'),
      services: shopServices,
    });
    browser = await openPage(server.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
    if (watching) await new Promise((r) => watching.close(r));
    if (savedPath !== undefined) process.env.PATH = savedPath;
  });

  test('the page works', async () => {
    assert.deepEqual(await price(), { resolved: { units: 4, currency: 'EUR', note: null } });
  });

  test('a field added to an imported schema: one build, and the reloaded page reads it', async () => {
    await quiet();
    const seen = builds.length;
    fs.writeFileSync(money, withNote);
    const b = await build(seen);
    assert.deepEqual(b.errors, []);
    await quiet();
    assert.equal(builds.length, seen + 1, 'one build for the edit');
    assert.deepEqual(await price(), { resolved: { units: 4, currency: 'EUR', note: 'rounded' } });
  });

  test('a syntax error is reported with its position, the watch goes on, the outputs stay; the fix recovers', async () => {
    const lib = path.join(app, 'src/gen/lib');
    const outputs = ['zdialapp.js', 'shop/index.js', 'shop/acme/type/money_pb.js'].map((f) => path.join(lib, f));
    const bytes = () => outputs.map((f) => fs.readFileSync(f, 'utf8'));
    const good = bytes();

    const seen = builds.length;
    fs.writeFileSync(money, broken);
    const b = await build(seen);
    assert.equal(b.errors.length, 1, b.errors.map((e) => e.message).join('\n'));
    assert.match(b.errors[0].message, /^quavengen: acme\/type\/money\.proto:\d+:\d+: /);
    assert.equal(b.errors[0].file, money);
    assert.deepEqual(bytes(), good);
    assert.deepEqual(await price(), { resolved: { units: 4, currency: 'EUR', note: 'rounded' } });

    fs.writeFileSync(money, withNote);
    assert.deepEqual((await build(seen + 1)).errors, []);
    assert.deepEqual(await price(), { resolved: { units: 4, currency: 'EUR', note: 'rounded' } });
    assert.deepEqual(browser.pageErrors, []);
  });
});

test('webpack on the command line with a broken schema exits non-zero with the message', { timeout: 120_000 }, () => {
  fs.writeFileSync(money, broken);
  const cli = path.join(rootDir, 'node_modules/webpack-cli/bin/cli.js');
  const r = run('node', [cli, '--config', 'webpack.config.js', '--no-color'], { cwd: app, env });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stdout + r.stderr, /quavengen: acme\/type\/money\.proto:\d+:\d+: Expected ";"/);
});
