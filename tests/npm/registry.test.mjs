// The npm packages as users get them: packed by scripts/npm-pack.sh,
// published to a local registry (verdaccio, with the npm registry as its
// uplink for everything else), installed into a fresh app outside the
// checkout, and a page built there with webpack through the plugin, with
// no bin option and nothing of the checkout on PATH.
//
// QUAVEN_NPM_PACK_DIR names a directory that scripts/npm-pack.sh already
// filled; without it the packages are packed first.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { packDir, rootDir, startRegistry, userPath, version } from './registry.mjs';

const fixtures = path.join(rootDir, 'tests/e2e/fixtures');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-npm-e2e-'));
const app = path.join(scratch, 'app');
const xdgCache = path.join(scratch, 'cache');
// The runtime packages of the generated tree and the build tools, at the
// versions the checkout's lockfile pins.
const tools = [
  'webpack@5.113.0',
  'webpack-cli@6.0.1',
  'ts-protoc-gen@0.15.0',
  'google-protobuf@3.21.4',
  '@improbable-eng/grpc-web@0.15.0',
  'file-loader@6.2.0',
  // The development stand-in under the platform's name, as the README says.
  '@quaven/proxy@npm:@quavengen/dev-proxy',
];

let registry;
let registryUrl;
let userEnv;

function sh(cmd, args, { cwd = app, env = userEnv, timeout = 600_000, input } = {}) {
  const r = spawnSync(cmd, args, { cwd, env, encoding: 'utf8', timeout, input, stdio: ['pipe', 'pipe', 'pipe'] });
  if (r.error) throw r.error;
  return r;
}

function ok(cmd, args, opts) {
  const r = sh(cmd, args, opts);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')} failed (${r.signal ?? r.status}):\n${r.stdout}${r.stderr}`);
  return r;
}

function setUpApp(dir) {
  fs.cpSync(path.join(fixtures, 'plugin-app'), dir, { recursive: true });
  fs.cpSync(path.join(fixtures, 'rooted/acme'), path.join(dir, 'protos/acme'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'bin'));
  fs.writeFileSync(path.join(dir, 'bin/shop'), 'the shop program\n');
  fs.writeFileSync(path.join(dir, 'package.json'), '{ "name": "shop-app", "private": true }\n');
}

function webpackBuild() {
  return sh('npx', ['--no-install', 'webpack', '--no-color'], { timeout: 300_000 });
}

describe('installed from a registry into a fresh app', { timeout: 1_800_000 }, () => {
  before(async () => {
    registry = await startRegistry(path.join(scratch, 'registry'), packDir(scratch));
    registryUrl = registry.url;
    userEnv = {
      HOME: process.env.HOME,
      PATH: userPath(),
      LANG: 'C.UTF-8',
      XDG_CACHE_HOME: xdgCache,
      npm_config_userconfig: registry.npmrc,
      npm_config_update_notifier: 'false',
      npm_config_fund: 'false',
      npm_config_audit: 'false',
      npm_config_prefer_online: 'true',
    };
    setUpApp(app);
  });

  after(() => {
    registry?.child.kill();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('npm install brings the binary through the platform package, no install scripts', () => {
    ok('npm', ['install', '-D', 'quavengen', 'quavengen-webpack-plugin', ...tools]);
    const lock = JSON.parse(fs.readFileSync(path.join(app, 'package-lock.json'), 'utf8'));
    for (const name of ['quavengen', '@quavengen/linux-x64', 'quavengen-webpack-plugin']) {
      const entry = lock.packages[`node_modules/${name}`];
      assert.equal(entry?.version, version, `${name} in the lockfile`);
      assert.ok(entry.resolved.startsWith(registryUrl), `${name} came from ${entry.resolved}`);
      assert.equal(entry.hasInstallScript, undefined, `${name} has an install script`);
    }
    assert.deepEqual(lock.packages['node_modules/@quavengen/linux-x64'].os, ['linux']);
    // The arm64 package is recorded for other machines, not installed here.
    const arm = lock.packages['node_modules/@quavengen/linux-arm64'];
    assert.deepEqual({ version: arm?.version, cpu: arm?.cpu, optional: arm?.optional }, { version, cpu: ['arm64'], optional: true });
    assert.ok(!fs.existsSync(path.join(app, 'node_modules/@quavengen/linux-arm64')), 'the arm64 package was installed on x64');
    const r = ok('npx', ['--no-install', 'quavengen', '-version']);
    assert.equal(r.stdout, `quavengen ${version}\n`);
    const binPath = ok('node', ['-p', 'require("quavengen").binPath']).stdout.trim();
    assert.equal(binPath, path.join(fs.realpathSync(app), 'node_modules/@quavengen/linux-x64/bin/quavengen'));
  });

  test('the proxy stand-in installs by alias under the platform package\'s name', () => {
    const pkg = JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8'));
    assert.match(pkg.devDependencies['@quaven/proxy'], /^npm:@quavengen\/dev-proxy@/);
    const entry = JSON.parse(fs.readFileSync(path.join(app, 'package-lock.json'), 'utf8')).packages['node_modules/@quaven/proxy'];
    assert.deepEqual({ name: entry?.name, version: entry?.version }, { name: '@quavengen/dev-proxy', version });
    assert.ok(entry.resolved.startsWith(`${registryUrl}@quavengen/dev-proxy/`), `it came from ${entry.resolved}`);
    // Both entry points the generated tree imports resolve in the app.
    const r = ok('node', ['--input-type=module', '-e', `
      const { connectMyQApp } = await import('@quaven/proxy');
      const { progInfos } = await import('@quaven/proxy/dist/proginfo.js');
      console.log(typeof connectMyQApp, typeof progInfos);`]);
    assert.equal(r.stdout, 'function object\n');
  });

  test('quavengen-toolchain installs protoc into the user cache, then is quick and silent', () => {
    const first = ok('npx', ['--no-install', 'quavengen-toolchain']);
    const protoc = path.join(xdgCache, 'quavengen/toolchain/bin/protoc');
    assert.match(first.stderr, new RegExp(`installed protoc 3\\.12\\.4 at ${protoc.replace(/[.]/g, '\\.')}`));
    assert.equal(ok(protoc, ['--version']).stdout, 'libprotoc 3.12.4\n');
    const again = ok('npx', ['--no-install', 'quavengen-toolchain']);
    assert.equal(again.stdout + again.stderr, '');
  });

  test('webpack builds the page through the plugin, which finds the generator and protoc itself', () => {
    const r = webpackBuild();
    assert.equal(r.status, 0, `webpack failed:\n${r.stdout}${r.stderr}`);
    const bundle = fs.readFileSync(path.join(app, 'dist/main.js'), 'utf8');
    // protoc's message class and our registry, both bundled.
    assert.match(bundle, /proto\.acme\.shop\.v1\.PriceRequest/);
    assert.match(bundle, /progInfos/);
    assert.ok(bundle.includes('@quaven/proxy (development)'), 'the proxy stand-in is not in the bundle');
    for (const f of ['src/gen/lib/zdialapp.js', 'src/gen/lib/shop/index.js', 'src/gen/lib/shop/shop_pb.js']) {
      assert.ok(fs.existsSync(path.join(app, f)), `${f} missing`);
    }
  });

  test('a lockfile made for another platform still installs the Linux binaries', () => {
    const other = path.join(scratch, 'other');
    setUpApp(other);
    fs.copyFileSync(path.join(app, 'package.json'), path.join(other, 'package.json'));
    // As on a Mac: npm skips the Linux package but records it.
    ok('npm', ['install', '--os=darwin', '--cpu=arm64'], { cwd: other });
    assert.ok(!fs.existsSync(path.join(other, 'node_modules/@quavengen/linux-x64')), 'installed for darwin anyway');
    const lock = JSON.parse(fs.readFileSync(path.join(other, 'package-lock.json'), 'utf8'));
    assert.equal(lock.packages['node_modules/@quavengen/linux-x64']?.version, version);
    // On Linux arm64 it installs that binary, which qemu runs here.
    fs.rmSync(path.join(other, 'node_modules'), { recursive: true });
    ok('npm', ['ci', '--os=linux', '--cpu=arm64'], { cwd: other });
    assert.ok(!fs.existsSync(path.join(other, 'node_modules/@quavengen/linux-x64')), 'installed the x64 binary for arm64');
    const arm = path.join(other, 'node_modules/@quavengen/linux-arm64/bin/quavengen');
    assert.equal(ok('qemu-aarch64-static', [arm, '-version'], { cwd: other }).stdout, `quavengen ${version}\n`);
    // Then on Linux CI.
    fs.rmSync(path.join(other, 'node_modules'), { recursive: true });
    ok('npm', ['ci'], { cwd: other });
    assert.equal(ok('npx', ['--no-install', 'quavengen', '-version'], { cwd: other }).stdout, `quavengen ${version}\n`);
  });

  test('without optional dependencies the build fails with the launcher\'s error', () => {
    fs.rmSync(path.join(app, 'node_modules'), { recursive: true });
    fs.rmSync(path.join(app, 'src/gen'), { recursive: true });
    ok('npm', ['ci', '--omit=optional']);
    assert.ok(!fs.existsSync(path.join(app, 'node_modules/@quavengen/linux-x64')));
    const cli = sh('npx', ['--no-install', 'quavengen', '-version']);
    assert.equal(cli.status, 1);
    assert.match(cli.stderr, /@quavengen\/linux-x64 is not installed.*--omit=optional.*npm install/);
    const r = webpackBuild();
    assert.notEqual(r.status, 0, 'webpack built without a generator');
    assert.match(r.stdout + r.stderr, /@quavengen\/linux-x64 is not installed.*--omit=optional/);
    assert.ok(!fs.existsSync(path.join(app, 'src/gen/lib/zdialapp.js')), 'something generated the tree anyway');
  });
});
