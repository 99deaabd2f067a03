// The webpack plugin under Rspack, in the app of plugin-app.mjs written in
// TypeScript and built through ts-loader (fixtures/rspack-app): the
// command-line build serves a working page; the command-line watch reports
// a broken schema as an error of the build and recovers with the fix.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { md5, mustRun, rootDir, workDir } from './env.mjs';
import { broken, env, moneyText, setUpApp, shopServices, withNote } from './plugin-app.mjs';
import { startServer } from './server.mjs';

const cli = path.join(rootDir, 'node_modules/@rspack/cli/bin/rspack.js');

describe('the webpack plugin under Rspack', { timeout: 600_000 }, () => {
  let app;
  let money;
  let descriptorSet;
  before(() => {
    ({ app, money, descriptorSet } = setUpApp(`${workDir}-rspack`, 'rspack-app'));
  });

  test('rspack build: the page works in Chromium, the program is emitted under its MD5', async () => {
    mustRun('node', [cli, 'build'], { cwd: app, env, timeoutMs: 300_000 });
    const program = fs.readFileSync(path.join(app, 'bin/shop'));
    assert.deepEqual(fs.readFileSync(path.join(app, 'dist/quavens', md5(program))), program);
    const server = await startServer({ descriptorSet, bundleDir: path.join(app, 'dist'), pagePath: path.join(app, 'index.html'), services: shopServices });
    let browser;
    try {
      browser = await openPage(server.url);
      assert.deepEqual(await browser.page.evaluate(() => window.e2e.price('book')), { resolved: { units: 4, currency: 'EUR' } });
      assert.deepEqual(browser.pageErrors, []);
    } finally {
      if (browser) await browser.close();
      await server.close();
    }
  });

  describe('rspack build --watch', () => {
    let child;
    let output = '';
    let waiting = () => {};
    // Resolves with the output of the build that ends as the `n`th "Rspack
    // compiled" line (from 1), or fails after 120 s.
    const build = (n) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no build ${n} within 120 s:\n${output}`)), 120_000);
        waiting = () => {
          const ends = [0, ...[...output.matchAll(/Rspack compiled[^\n]*\n/g)].map((m) => m.index + m[0].length)];
          if (ends.length > n) {
            clearTimeout(timer);
            resolve(output.slice(ends[n - 1], ends[n]));
          }
        };
        waiting();
      });

    before(() => {
      fs.writeFileSync(money, moneyText);
      child = spawn('node', [cli, 'build', '--watch'], { cwd: app, env: { ...env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
      for (const stream of [child.stdout, child.stderr]) {
        stream.setEncoding('utf8');
        stream.on('data', (text) => {
          output += text;
          waiting();
        });
      }
    });

    after(async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once('close', r));
        child.kill('SIGTERM');
        await gone;
      }
    });

    test('a broken schema is an error of the build; the fix recovers', async () => {
      assert.match(await build(1), /Rspack compiled successfully/);
      // Past the watcher's accuracy for the files the first build wrote.
      await new Promise((r) => setTimeout(r, 2500));

      fs.writeFileSync(money, broken);
      const failed = await build(2);
      assert.match(failed, /ERROR in .*protos\/acme\/type\/money\.proto\n\d+:\d+\n.*quavengen: acme\/type\/money\.proto:\d+:\d+: Expected ";"/);
      assert.match(failed, /Rspack compiled with 1 error/);

      fs.writeFileSync(money, withNote);
      assert.match(await build(3), /Rspack compiled successfully/);
      assert.match(fs.readFileSync(path.join(app, 'dist/main.js'), 'utf8'), /getNote/, 'the bundle has the new field');
    });
  });
});
