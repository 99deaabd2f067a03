'use strict';
// The launcher's choices: which C library a host has, which package serves
// a platform (native, else WebAssembly), and QUAVENGEN_BINARY over both.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { binaryPath, choosePackage, findGenerator, libcOf, natives, pickPackage, wasmPackage } = require('../lib/platform.js');

test('the C library comes from the report header, on Linux only', () => {
  const cases = [
    { platform: 'linux', header: { glibcVersionRuntime: '2.36' }, want: 'glibc' },
    { platform: 'linux', header: {}, want: 'musl' },
    { platform: 'linux', header: undefined, want: 'musl' },
    { platform: 'darwin', header: {}, want: null },
    { platform: 'win32', header: { glibcVersionRuntime: '2.36' }, want: null },
  ];
  for (const c of cases) assert.equal(libcOf(c.platform, c.header), c.want, JSON.stringify(c));
});

test('each platform with a native package gets it; static binaries serve musl too', () => {
  const cases = [
    { where: { platform: 'linux', arch: 'x64', libc: 'glibc' }, want: '@quavengen/linux-x64' },
    { where: { platform: 'linux', arch: 'x64', libc: 'musl' }, want: '@quavengen/linux-x64' },
    { where: { platform: 'linux', arch: 'arm64', libc: 'glibc' }, want: '@quavengen/linux-arm64' },
    { where: { platform: 'linux', arch: 'arm64', libc: 'musl' }, want: '@quavengen/linux-arm64' },
    { where: { platform: 'linux', arch: 'arm', libc: 'glibc' }, want: null },
    { where: { platform: 'linux', arch: 'ia32', libc: 'glibc' }, want: null },
    { where: { platform: 'darwin', arch: 'x64', libc: null }, want: null },
    { where: { platform: 'darwin', arch: 'arm64', libc: null }, want: null },
    { where: { platform: 'win32', arch: 'x64', libc: null }, want: null },
    { where: { platform: 'freebsd', arch: 'x64', libc: null }, want: null },
  ];
  for (const c of cases) assert.equal(choosePackage(c.where), c.want, JSON.stringify(c.where));
});

test('the native package when installed, else the WebAssembly one; QUAVENGEN_WASM=1 the WebAssembly one alone', () => {
  const x64 = '@quavengen/linux-x64';
  const linux = { platform: 'linux', arch: 'x64', libc: 'glibc' };
  const mac = { platform: 'darwin', arch: 'arm64', libc: null };
  const win = { platform: 'win32', arch: 'x64', libc: null };
  const alpineArm = { platform: 'linux', arch: 'arm64', libc: 'musl' };
  const cases = [
    { where: linux, env: {}, installed: [x64, wasmPackage], want: { pkg: x64, kind: 'native' } },
    { where: linux, env: {}, installed: [x64], want: { pkg: x64, kind: 'native' } },
    { where: alpineArm, env: {}, installed: ['@quavengen/linux-arm64', wasmPackage], want: { pkg: '@quavengen/linux-arm64', kind: 'native' } },
    // Installed as for another platform (npm install --os=darwin): only
    // the WebAssembly package is there.
    { where: linux, env: {}, installed: [wasmPackage], want: { pkg: wasmPackage, kind: 'wasm' } },
    { where: mac, env: {}, installed: [wasmPackage], want: { pkg: wasmPackage, kind: 'wasm' } },
    { where: win, env: {}, installed: [wasmPackage, x64], want: { pkg: wasmPackage, kind: 'wasm' } },
    { where: { platform: 'linux', arch: 'riscv64', libc: 'glibc' }, env: {}, installed: [wasmPackage], want: { pkg: wasmPackage, kind: 'wasm' } },
    { where: linux, env: { QUAVENGEN_WASM: '1' }, installed: [x64, wasmPackage], want: { pkg: wasmPackage, kind: 'wasm' } },
    { where: linux, env: { QUAVENGEN_WASM: '0' }, installed: [x64, wasmPackage], want: { pkg: x64, kind: 'native' } },
    { where: linux, env: { QUAVENGEN_WASM: '' }, installed: [x64, wasmPackage], want: { pkg: x64, kind: 'native' } },
    { where: linux, env: {}, installed: [], error: /^quavengen: the binary package @quavengen\/linux-x64 is not installed\. .*"npm install -D @quavengen\/linux-x64@/ },
    { where: mac, env: {}, installed: [x64], error: /^quavengen: there is no native quavengen binary for darwin-arm64, and the WebAssembly package @quavengen\/wasm32-wasi that serves it is not installed\. .*--omit=optional.*"npm install -D @quavengen\/wasm32-wasi@/ },
    { where: linux, env: { QUAVENGEN_WASM: '1' }, installed: [x64], error: /^quavengen: QUAVENGEN_WASM=1 asks for the WebAssembly package @quavengen\/wasm32-wasi, which is not installed\. .*or unset QUAVENGEN_WASM\.$/ },
    { where: linux, env: { QUAVENGEN_WASM: 'yes' }, installed: [x64, wasmPackage], error: /^quavengen: QUAVENGEN_WASM is "yes"; set it to 1 to run the WebAssembly build, or unset it\.$/ },
  ];
  for (const c of cases) {
    const got = pickPackage(c.where, c.env, (pkg) => c.installed.includes(pkg));
    const label = JSON.stringify({ ...c.where, ...c.env, installed: c.installed });
    if (c.error) {
      assert.match(got.error ?? '', c.error, label);
      assert.ok(!got.error.includes('\n'), label);
    } else {
      assert.deepEqual(got, c.want, label);
    }
  }
});

test('the WebAssembly package folder installs everywhere and is unpacked under Plug\'n\'Play', () => {
  const p = JSON.parse(fs.readFileSync(path.join(__dirname, '../../wasm32-wasi/package.json'), 'utf8'));
  assert.equal(p.name, wasmPackage);
  assert.deepEqual([p.os, p.cpu, p.libc, p.preferUnplugged], [undefined, undefined, undefined, true]);
  assert.ok(p.files.includes('quavengen.wasm'));
});

test('the table and the platform package folders agree', () => {
  const npmDir = path.join(__dirname, '../..');
  const folders = fs
    .readdirSync(npmDir)
    .map((d) => JSON.parse(fs.readFileSync(path.join(npmDir, d, 'package.json'), 'utf8')))
    .filter((p) => p.os !== undefined);
  const described = folders.map((p) => ({ pkg: p.name, platform: p.os.join(), arch: p.cpu.join(), unplugged: p.preferUnplugged, libc: p.libc }));
  const want = natives.map((n) => ({ pkg: n.pkg, platform: n.platform, arch: n.arch, unplugged: true, libc: n.libc ?? undefined }));
  const byName = (a, b) => a.pkg.localeCompare(b.pkg);
  assert.deepEqual(described.sort(byName), want.sort(byName));
});

test('a package tied to one C library is picked on that one only', () => {
  const table = [
    { pkg: 'gnu', platform: 'linux', arch: 'x64', libc: ['glibc'] },
    { pkg: 'any', platform: 'linux', arch: 'x64', libc: null },
  ];
  const cases = [
    { libc: 'glibc', want: 'gnu' },
    { libc: 'musl', want: 'any' },
  ];
  for (const c of cases) assert.equal(choosePackage({ platform: 'linux', arch: 'x64', libc: c.libc }, table), c.want, c.libc);
  assert.equal(choosePackage({ platform: 'linux', arch: 'x64', libc: 'musl' }, table.slice(0, 1)), null);
});

test('QUAVENGEN_BINARY wins, taken against the working directory; nothing runnable is an error', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-platform-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const bin = path.join(dir, 'my quavengen');
  fs.writeFileSync(bin, '#!/bin/sh\n', { mode: 0o755 });
  fs.writeFileSync(path.join(dir, 'plain'), '', { mode: 0o644 });
  // Even where no package exists: the override needs none.
  const elsewhere = { platform: 'darwin', arch: 'arm64', libc: null };
  assert.equal(binaryPath(elsewhere, { QUAVENGEN_BINARY: bin }), bin);
  assert.equal(binaryPath(elsewhere, { QUAVENGEN_BINARY: path.relative(process.cwd(), bin) }), bin);

  const bad = [
    { name: 'missing', why: 'ENOENT' },
    { name: 'plain', why: 'EACCES' },
    { name: '.', why: 'not a file' },
  ];
  for (const c of bad) {
    const named = path.join(dir, c.name);
    assert.throws(
      () => binaryPath({}, { QUAVENGEN_BINARY: named }),
      (e) => e.message === `quavengen: QUAVENGEN_BINARY names ${path.resolve(named)}, which cannot be run (${c.why}); point it at a quavengen binary, or unset it to use the platform package.`,
      c.name,
    );
  }
  // Empty is unset: the platform decides.
  assert.throws(() => binaryPath(elsewhere, { QUAVENGEN_BINARY: '' }), /no native quavengen binary for darwin-arm64/);
  // A path ending in .wasm is a module to run under WASI: it needs to be
  // readable, not executable.
  const mod = path.join(dir, 'own.wasm');
  fs.writeFileSync(mod, '', { mode: 0o644 });
  assert.deepEqual(findGenerator(elsewhere, { QUAVENGEN_BINARY: mod }), { file: mod, kind: 'wasm', pkg: null });
  assert.deepEqual(findGenerator(elsewhere, { QUAVENGEN_BINARY: bin }), { file: bin, kind: 'native', pkg: null });
});
