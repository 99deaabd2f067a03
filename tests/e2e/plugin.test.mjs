// The webpack plugin in the app of plugin-app.mjs, with the app's own
// webpack.config.js. webpack watches it through the Node API while a browser
// uses the page through the development proxy; the command-line build runs
// once with a broken schema.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import webpack from 'webpack';
import { openPage } from './browser.mjs';
import { rootDir, run, workDir } from './env.mjs';
import { broken, env, setUpApp, shopServices, withNote } from './plugin-app.mjs';
import { startServer } from './server.mjs';

const dir = `${workDir}-plugin`;
let app;
let money;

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
    let descriptorSet;
    ({ app, money, descriptorSet } = setUpApp(dir));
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

test("webpack on the command line builds the app under a directory named with ' & = ;", { timeout: 180_000 }, () => {
  const odd = setUpApp(path.join(`${workDir}-plugin-odd`, "it's & a=b; c"));
  const cli = path.join(rootDir, 'node_modules/webpack-cli/bin/cli.js');
  const r = run('node', [cli, '--config', 'webpack.config.js', '--no-color'], { cwd: odd.app, env, timeoutMs: 150_000 });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(fs.readFileSync(path.join(odd.app, 'dist/main.js'), 'utf8'), /PriceRequest/);
});
