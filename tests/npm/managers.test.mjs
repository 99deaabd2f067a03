// The README's quick start with every package manager: the packed packages
// from a local registry, installed by the README's own install line into an
// empty directory (or one that the manager's init made), the README's files
// pasted in, then webpack and vite build with their configurations under
// both names, and the quavengen commands, each through the manager. The
// managers are the pinned devDependencies of the checkout, run with this
// node; nothing is downloaded for them.
//
// QUAVEN_NPM_PACK_DIR names a directory that scripts/npm-pack.sh already
// filled; without it the packages are packed first.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { quickStart, shellBlock } from './readme.mjs';
import { packDir, rootDir, startRegistry, userPath, version } from './registry.mjs';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-managers-'));
const modules = path.join(rootDir, 'node_modules');
const readme = quickStart();

// Each manager as a user has it: a command of that name on PATH.
const managers = {
  pnpm10: { name: 'pnpm', entry: 'pnpm10/bin/pnpm.cjs' },
  pnpm12: { name: 'pnpm', entry: 'pnpm/bin/pnpm.mjs' },
  yarn1: { name: 'yarn', entry: 'yarn/bin/yarn.js' },
  yarn4: { name: 'yarn', entry: '@yarnpkg/cli-dist/bin/yarn.js' },
};

// init: what ran in the empty directory first; exec: how a project's tool
// is run; pnp: no node_modules, every tool through the manager.
const cases = [
  { name: 'npm', install: 'npm install', exec: ['npx', '--no-install'] },
  { name: 'pnpm 10', manager: 'pnpm10', install: 'pnpm add', exec: ['pnpm', 'exec'] },
  { name: 'pnpm 12 after pnpm init', manager: 'pnpm12', init: ['pnpm', 'init'], install: 'pnpm add', exec: ['pnpm', 'exec'] },
  { name: 'Yarn 1', manager: 'yarn1', install: 'yarn init', exec: ['yarn', '--silent'] },
  { name: "Yarn 4, Plug'n'Play", manager: 'yarn4', install: 'yarn init', exec: ['yarn'], pnp: true },
  { name: 'Yarn 4, node-modules', manager: 'yarn4', install: 'yarn init', exec: ['yarn'], env: { YARN_NODE_LINKER: 'node-modules' } },
];

let registry;

function run(c, cmd, args, { input, timeout = 600_000 } = {}) {
  const r = spawnSync(cmd, args, { cwd: c.app, env: c.userEnv, encoding: 'utf8', timeout, input });
  if (r.error) throw r.error;
  return r;
}

function ok(c, cmd, args, opts) {
  const r = run(c, cmd, args, opts);
  assert.equal(r.status, 0, `${c.name}: ${cmd} ${args.join(' ')} failed (${r.signal ?? r.status}):\n${r.stdout}${r.stderr}`);
  return r;
}

const tool = (c, ...args) => run(c, c.exec[0], [...c.exec.slice(1), ...args]);

// A home of its own per case: the registry in .npmrc and .yarnrc.yml, the
// managers' caches and stores, the toolchain cache.
function setUp(c) {
  c.app = path.join(scratch, c.name.replace(/[^A-Za-z0-9]+/g, '-'));
  const home = `${c.app}-home`;
  fs.mkdirSync(c.app, { recursive: true });
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, '.npmrc'), `registry=${registry.url}\n`);
  // Our packages were published a moment ago, younger than Yarn's age gate.
  fs.writeFileSync(
    path.join(home, '.yarnrc.yml'),
    [
      `npmRegistryServer: ${JSON.stringify(registry.url)}`,
      'unsafeHttpWhitelist: ["127.0.0.1"]',
      'enableTelemetry: false',
      'npmPreapprovedPackages: ["quavengen", "quavengen-*", "@quavengen/*"]',
      '',
    ].join('\n'),
  );
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  const m = managers[c.manager];
  if (m) fs.writeFileSync(path.join(bin, m.name), `#!/bin/sh\nexec '${process.execPath}' '${path.join(modules, m.entry)}' "$@"\n`, { mode: 0o755 });
  c.userEnv = {
    HOME: home,
    PATH: userPath([bin]),
    LANG: 'C.UTF-8',
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
    npm_config_audit: 'false',
    ...c.env,
  };
}

function paste(c, names) {
  for (const name of names) {
    const file = path.join(c.app, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, readme.files.get(name));
  }
}

describe('the quick start with each package manager', { timeout: 1_800_000, concurrency: true }, () => {
  before(async () => {
    registry = await startRegistry(path.join(scratch, 'registry'), packDir(scratch));
  });

  after(() => {
    registry?.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the quick start gives every file it names', () => {
    for (const name of ['quaven.index', 'protos/acme/shop/v1/shop.proto', 'src/main.js', 'webpack.config.js', 'webpack.config.mjs', 'vite.config.js', 'index.html']) {
      assert.ok(readme.files.has(name), `no ${name} block`);
    }
  });

  for (const c of cases) {
    test(c.name, () => {
      setUp(c);
      if (c.init) ok(c, c.init[0], c.init.slice(1));
      ok(c, 'sh', ['-e'], { input: shellBlock(readme.shell, c.install) });
      const pkg = JSON.parse(fs.readFileSync(path.join(c.app, 'package.json'), 'utf8'));
      assert.equal(fs.existsSync(path.join(c.app, 'node_modules')), !c.pnp, 'node_modules');
      paste(c, ['quaven.index', 'protos/acme/shop/v1/shop.proto', 'protos/acme/type/money.proto', 'bin/shop', 'src/main.js', 'index.html']);

      // The commands, through the manager: the version, and an option
      // error's status and line.
      const v = tool(c, 'quavengen', '-version');
      assert.equal(v.status, 0, v.stderr);
      assert.match(v.stdout, new RegExp(`^quavengen ${version.replace(/\./g, '\\.')}$`, 'm'));
      const bad = tool(c, 'quavengen', '-j', '0');
      assert.equal(bad.status, 2, bad.stdout + bad.stderr);
      assert.match(bad.stderr, /invalid value "0" for flag -j/);
      const tc = tool(c, 'quavengen-toolchain');
      assert.equal(tc.status, 0, tc.stdout + tc.stderr);
      assert.equal(ok(c, path.join(c.userEnv.XDG_CACHE_HOME, 'quavengen/toolchain/bin/protoc'), ['--version']).stdout, 'libprotoc 3.12.4\n');

      // webpack with the configuration as CommonJS and as an ES module; a
      // "type": "module" project takes the ES module under the .js name.
      const esm = pkg.type === 'module';
      const webpackConfigs = [[esm ? 'webpack.config.mjs' : 'webpack.config.js', 'webpack.config.js'], ['webpack.config.mjs', 'webpack.config.mjs']];
      for (const [block, as] of webpackConfigs) {
        fs.rmSync(path.join(c.app, 'dist'), { recursive: true, force: true });
        fs.writeFileSync(path.join(c.app, as), readme.files.get(block));
        const r = tool(c, 'webpack');
        assert.equal(r.status, 0, `webpack with ${as} (${block}):\n${r.stdout}${r.stderr}`);
        const bundle = fs.readFileSync(path.join(c.app, 'dist/main.js'), 'utf8');
        assert.match(bundle, /proto\.acme\.shop\.v1\.PriceRequest/);
        assert.ok(bundle.includes('@quaven/proxy (development)'), 'the proxy stand-in is not in the bundle');
        fs.rmSync(path.join(c.app, as));
      }
      for (const as of ['vite.config.js', 'vite.config.mjs']) {
        fs.rmSync(path.join(c.app, 'dist'), { recursive: true, force: true });
        fs.writeFileSync(path.join(c.app, as), readme.files.get('vite.config.js'));
        const r = tool(c, 'vite', 'build');
        assert.equal(r.status, 0, `vite build with ${as}:\n${r.stdout}${r.stderr}`);
        const assets = fs.readdirSync(path.join(c.app, 'dist/assets')).map((f) => fs.readFileSync(path.join(c.app, 'dist/assets', f), 'utf8'));
        assert.ok(assets.some((a) => a.includes('@quaven/proxy (development)')), 'the proxy stand-in is not in the build');
        assert.equal(fs.readdirSync(path.join(c.app, 'dist/quavens')).length, 1, 'the program is not an asset');
        fs.rmSync(path.join(c.app, as));
      }
      for (const f of ['src/gen/lib/shop/index.js', 'src/gen/lib/_shared/acme/type/money_pb.js', 'src/gen/lib/zdialapp.js']) {
        assert.ok(fs.existsSync(path.join(c.app, f)), `${f} missing`);
      }

      // Run as a program (pnpm's shim, npm's and Yarn's links), the
      // command starts node, which runs the binary it is given.
      if (!c.pnp) {
        const probe = path.join(c.app, 'probe');
        fs.writeFileSync(probe, '#!/bin/sh\necho "ran $*"\n', { mode: 0o755 });
        const r = run(c, 'sh', ['-c', 'QUAVENGEN_BINARY="$0" exec node_modules/.bin/quavengen -x', probe]);
        assert.equal(r.stdout, 'ran -x\n', r.stderr);
      }
    });
  }
});
