// Two libraries of one root-named tree import one schema. It is compiled
// once and both libraries forward to it: each still bundles on its own, a
// page holding both holds its classes once, a Money from one library is an
// instance of the other's Money in the browser, and TypeScript sees one
// Money type.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { timestampFromDate } from '@bufbuild/protobuf/wkt';
import ts from 'typescript';
import { openPage } from './browser.mjs';
import { build, common } from './bundle.mjs';
import { e2eDir, mustRun, quavengen, timed, workDir } from './env.mjs';
import { startServer } from './server.mjs';
import { expectedErrors, typecheck } from './typecheck.mjs';

const treeDir = path.join(e2eDir, 'fixtures/shared');
const dir = `${workDir}-shared`;
const out = path.join(dir, 'out');
const lib = path.join(out, 'lib');
const shared = (name) => path.join(lib, '_shared', name);
const times = {};
let gen;
let builds;

// Where a schema's classes are defined: the compiler's module registers
// each under the global namespace.
const registers = (cls) => (source) => source.includes(`goog.exportSymbol('${cls}',`);
const money = registers('proto.acme.common.v1.Money');
const currency = registers('proto.acme.common.v1.Currency');

// The bundled modules that define a class, by their path under lib/.
function holders(b, defines) {
  return b.modules.filter((m) => defines(m.source)).map((m) => path.relative(lib, path.resolve(e2eDir, m.name)));
}

function webConfig(name, entry, library) {
  return {
    ...common(out),
    name,
    target: 'web',
    entry,
    output: { path: path.join(dir, name), filename: 'main.js', publicPath: '/', clean: true, ...(library && { library }) },
  };
}

function acmeServices(registry) {
  const billing = registry.getService('acme.billing.v1.Billing');
  const users = registry.getService('acme.users.v1.Users');
  if (!billing || !users) throw new Error('services missing from the descriptor set');
  return (router) => {
    router.service(billing, {
      balance(req) {
        return { currency: { code: 'EUR' }, units: BigInt(req.account.length), asOf: timestampFromDate(new Date()) };
      },
    });
    router.service(users, {
      get(req) {
        return { id: req.id, credit: { currency: { code: 'USD' }, units: 7n } };
      },
    });
  };
}

before(
  async () => {
    if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(out, { recursive: true });
    const run = await timed(times, 'generation', () => mustRun(quavengen, ['-out', out], { cwd: treeDir }));
    const descriptorSet = path.join(dir, 'acme.fds');
    mustRun(
      'protoc',
      [`--descriptor_set_out=${descriptorSet}`, '--include_imports', 'acme/billing/v1/billing.proto', 'acme/users/v1/users.proto'],
      { cwd: treeDir },
    );
    // Each library alone, its index module as the entry (exported, so that
    // nothing is left out), and the page that uses both.
    const alone = (name) => webConfig(name, path.join(lib, name, 'index.js'), { type: 'window', name });
    const list = await timed(times, 'webpack, three bundles', () =>
      build([webConfig('page', path.join(treeDir, 'page/main.js')), alone('billing'), alone('users')], { sources: true }),
    );
    builds = Object.fromEntries(list.map((b) => [b.name, b]));
    gen = { run, descriptorSet };
  },
  { timeout: 300_000 },
);

after(() => {
  for (const [what, s] of Object.entries(times)) process.stderr.write(`e2e shared: ${what}: ${s.toFixed(1)} s\n`);
});

describe('two libraries importing one schema', () => {
  test('the schema is compiled once under lib/_shared; each library forwards to that one module', () => {
    assert.equal(gen.run.stdout, 'Generating acme.billing.v1 billing\nGenerating acme.users.v1 users\n');
    const compiled = fs
      .readdirSync(lib, { recursive: true })
      .filter((f) => f.endsWith('.js'))
      .filter((f) => money(fs.readFileSync(path.join(lib, f), 'utf8')));
    assert.deepEqual(compiled, ['_shared/acme/common/v1/types_pb.js']);

    const require = createRequire(import.meta.url);
    // Each library forwards what its own modules require: the schema it
    // imports, not what that imports in turn (required from _shared).
    const name = 'acme/common/v1/types_pb.js';
    const one = require(shared(name));
    for (const library of ['billing', 'users']) {
      const file = path.join(lib, library, name);
      assert.ok(fs.existsSync(file.replace(/\.js$/, '.d.ts')), `${library}: ${name} declarations missing`);
      assert.equal(require(file), one, `${library}/${name} is not the shared module`);
      for (const gone of ['acme/common/v1/currency_pb.js', 'acme/common/v1/types_pb_service.d.ts']) {
        assert.ok(!fs.existsSync(path.join(lib, library, gone)), `${library}/${gone} written`);
      }
    }
    assert.ok(fs.existsSync(path.join(lib, '_shared/acme/common/v1/currency_pb.js')));
  });

  test('each library bundles on its own, with the shared schema in it once', () => {
    for (const [name, other] of [['billing', 'users'], ['users', 'billing']]) {
      const b = builds[name];
      assert.deepEqual(b.errors, [], b.errors.join('\n'));
      assert.ok(!b.warnings.some((w) => /Module not found|was not found/.test(w)), b.warnings.join('\n'));
      assert.deepEqual(holders(b, money), ['_shared/acme/common/v1/types_pb.js'], name);
      assert.ok(!b.modules.some((m) => m.name.includes(`/lib/${other}/`)), `${name} holds ${other}`);
    }
  });

  test('a page using both libraries holds each shared class in one module', () => {
    const b = builds.page;
    assert.deepEqual(b.errors, [], b.errors.join('\n'));
    assert.ok(!b.warnings.some((w) => /Module not found|was not found/.test(w)), b.warnings.join('\n'));
    assert.deepEqual(holders(b, money), ['_shared/acme/common/v1/types_pb.js']);
    assert.deepEqual(holders(b, currency), ['_shared/acme/common/v1/currency_pb.js']);
    // Both libraries' forwarding modules are in it, leading to that one.
    for (const library of ['billing', 'users']) {
      assert.ok(b.modules.some((m) => m.name.endsWith(`/lib/${library}/acme/common/v1/types_pb.js`)), library);
    }
  });
});

describe('both libraries in headless Chromium against a gRPC-Web server', { timeout: 180_000 }, () => {
  let server;
  let browser;

  before(
    async () => {
      server = await startServer({
        descriptorSet: gen.descriptorSet,
        bundleDir: path.join(dir, 'page'),
        pagePath: path.join(treeDir, 'page/index.html'),
        services: acmeServices,
      });
      browser = await openPage(server.url);
    },
    { timeout: 120_000 },
  );

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('a Money from either library is an instance of the other library\'s Money', async () => {
    const r = await browser.page.evaluate(() => window.e2e.money('acct-42', 'u1'));
    assert.deepEqual(r, {
      balance: { units: 7, currency: 'EUR', hasAsOf: true },
      credit: { units: 7, currency: 'USD' },
      copied: { units: 7, currency: 'EUR' },
      balanceIsUsersMoney: true,
      creditIsBillingMoney: true,
      copiedIsBillingMoney: true,
      registeredIsBoth: true,
    });
    assert.deepEqual(browser.pageErrors, []);
  });
});

// The file that declares what an import of `spec` names `name`, following
// re-exports, as tsc resolves it.
function declaringFiles(file, paths) {
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    types: [],
    paths,
  });
  const checker = program.getTypeChecker();
  const found = {};
  for (const stmt of program.getSourceFile(file).statements) {
    if (!ts.isImportDeclaration(stmt)) continue;
    for (const spec of stmt.importClause?.namedBindings?.elements ?? []) {
      const symbol = checker.getAliasedSymbol(checker.getSymbolAtLocation(spec.name));
      const files = symbol.declarations.map((d) => path.relative(lib, d.getSourceFile().fileName));
      found[spec.name.text] = [...new Set(files)];
    }
  }
  return found;
}

describe('strict TypeScript over a consumer of both libraries', { timeout: 300_000 }, () => {
  const consumer = path.join(treeDir, 'consumer.ts');

  test('every declaration file of the tree checks on its own (no forwarder to a file that is no module)', () => {
    const files = fs
      .readdirSync(lib, { recursive: true })
      .filter((f) => f.endsWith('.d.ts'))
      .map((f) => path.join(lib, f));
    const diagnostics = typecheck(path.join(dir, 'tsc-all'), files, {});
    assert.deepEqual(diagnostics.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`), []);
  });

  test('accepts a Money from one library where the other\'s Money is expected, and only Money', () => {
    const diagnostics = typecheck(path.join(dir, 'tsc'), [consumer], { '@gen': out });
    assert.deepEqual(
      diagnostics.map(({ file, line, code }) => ({ file, line, code })),
      expectedErrors(consumer),
      diagnostics.map((d) => `${d.line} ${d.code} ${d.text}`).join('\n'),
    );
  });

  test('both libraries\' Money names are one declaration, in the shared module', () => {
    const found = declaringFiles(consumer, { '@gen/*': [`${out}/*`] });
    const one = ['_shared/acme/common/v1/types_pb.d.ts'];
    assert.deepEqual({ BillingMoney: found.BillingMoney, UsersMoney: found.UsersMoney }, { BillingMoney: one, UsersMoney: one });
  });
});
