'use strict';
// The launcher's choices: which C library a host has, which package serves
// a platform, and QUAVENGEN_BINARY over both.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { binaryPath, choosePackage, libcOf, natives } = require('../lib/platform.js');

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

test('each platform gets its native package; static binaries serve musl too', () => {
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
  assert.throws(() => binaryPath(elsewhere, { QUAVENGEN_BINARY: '' }), /no quavengen binary for darwin-arm64.*set QUAVENGEN_BINARY/);
});
