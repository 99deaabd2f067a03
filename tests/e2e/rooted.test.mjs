// A schema tree in the common root-named layout (every import named from
// the tree's root), generated from that root with one entry and no entries
// for the imported schemas, into a host project whose package.json says
// "type": "module". The library must bundle on its own and work in the
// browser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { timestampFromDate } from '@bufbuild/protobuf/wkt';
import { openPage } from './browser.mjs';
import { build, common } from './bundle.mjs';
import { e2eDir, mustRun, quavengen, workDir } from './env.mjs';
import { startServer } from './server.mjs';

const treeDir = path.join(e2eDir, 'fixtures/rooted');
const dir = `${workDir}-rooted`;
const host = path.join(dir, 'host');
let gen;
let pageBuild;

function pageConfig() {
  return {
    ...common(host),
    name: 'rooted page',
    target: 'web',
    entry: path.join(treeDir, 'page/main.js'),
    output: { path: path.join(dir, 'page'), filename: 'main.js', publicPath: '/', clean: true },
  };
}

function shopServices(registry) {
  const shop = registry.getService('acme.shop.v1.Shop');
  if (!shop) throw new Error('acme.shop.v1.Shop missing from the descriptor set');
  return (router) =>
    router.service(shop, {
      price(req) {
        return { price: { currency: { code: 'EUR' }, units: BigInt(req.sku.length) }, at: timestampFromDate(new Date()) };
      },
    });
}

before(
  async () => {
    if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(host, { recursive: true });
    fs.writeFileSync(path.join(host, 'package.json'), '{"type": "module"}\n');
    // From the tree's root, as its imports are named.
    const run = mustRun(quavengen, ['-out', host], { cwd: treeDir });
    const descriptorSet = path.join(dir, 'shop.fds');
    mustRun('protoc', [`--descriptor_set_out=${descriptorSet}`, '--include_imports', 'acme/shop/v1/shop.proto'], {
      cwd: treeDir,
    });
    [pageBuild] = await build([pageConfig()]);
    gen = { run, descriptorSet };
  },
  { timeout: 300_000 },
);

describe('a root-named schema tree', () => {
  test('one entry: its imports land under their names beside its own outputs', () => {
    // What it reaches only through an import is required from _shared.
    assert.ok(!fs.existsSync(path.join(host, 'lib/shop/acme/type/currency_pb.js')));
    assert.equal(gen.run.stdout, 'Generating acme.shop.v1 shop\n');
    const lib = path.join(host, 'lib');
    for (const f of [
      'shop/index.js',
      'shop/shop_pb.js',
      'shop/shop_pb_service.js',
      'shop/acme/type/money_pb.js',
      '_shared/acme/type/currency_pb.js',
      'zdialapp.js',
    ]) {
      assert.ok(fs.existsSync(path.join(lib, f)), `${f} missing`);
    }
    assert.match(fs.readFileSync(path.join(lib, 'shop/shop_pb.js'), 'utf8'), /require\('\.\/acme\/type\/money_pb\.js'\)/);
    assert.equal(fs.readFileSync(path.join(lib, 'package.json'), 'utf8'), '{}');
    assert.equal(fs.readFileSync(path.join(host, 'package.json'), 'utf8'), '{"type": "module"}\n');
  });

  test('the library bundles on its own under a "type": "module" host', () => {
    assert.deepEqual(pageBuild.errors, [], pageBuild.errors.join('\n'));
    assert.ok(!pageBuild.warnings.some((w) => /Module not found|was not found/.test(w)), pageBuild.warnings.join('\n'));
  });
});

describe('the root-named library in headless Chromium', { timeout: 180_000 }, () => {
  let server;
  let browser;
  let page;
  let pageErrors = [];

  before(
    async () => {
      server = await startServer({
        descriptorSet: gen.descriptorSet,
        bundleDir: path.join(dir, 'page'),
        pagePath: path.join(treeDir, 'page/index.html'),
        services: shopServices,
      });
      browser = await openPage(server.url);
      ({ page, pageErrors } = browser);
    },
    { timeout: 120_000 },
  );

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('a call returns messages of both import levels and a well-known type', async () => {
    const r = await page.evaluate((sku) => window.e2e.price(sku), 'book');
    assert.ok(r.resolved, JSON.stringify(r));
    assert.equal(r.resolved.units, 4);
    assert.equal(r.resolved.currency, 'EUR');
    assert.ok(Math.abs(r.resolved.atSeconds - Date.now() / 1000) < 600, `timestamp ${r.resolved.atSeconds}`);
    assert.deepEqual(pageErrors, []);
  });
});
