'use strict';
// The WebAssembly build's view of the host's paths: the host's own on
// POSIX systems, /<drive>/... on Windows, and back.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { guestPath, hostPath, moduleView } = require('../wasi-paths.js');

test('host paths to the module and back: drives as directories on Windows, nothing mapped elsewhere', () => {
  const cases = [
    { platform: 'win32', host: 'C:\\Users\\me\\app', guest: '/c/Users/me/app' },
    { platform: 'win32', host: 'd:/work/protos/a.proto', guest: '/d/work/protos/a.proto', back: 'D:\\work\\protos\\a.proto' },
    { platform: 'win32', host: 'C:\\', guest: '/c', back: 'C:\\' },
    { platform: 'win32', host: 'C:\\dir with space\\ünï', guest: '/c/dir with space/ünï' },
    // Relative paths resolve against PWD, drive-relative ones are left as
    // they are (the module can't read them).
    { platform: 'win32', host: 'protos\\a.proto', guest: 'protos\\a.proto' },
    { platform: 'win32', host: 'C:foo', guest: 'C:foo' },
    { platform: 'linux', host: '/home/me/app', guest: '/home/me/app' },
    { platform: 'linux', host: 'C:\\x', guest: 'C:\\x' },
    { platform: 'darwin', host: '/c/Users', guest: '/c/Users' },
  ];
  for (const c of cases) {
    assert.equal(guestPath(c.platform, c.host), c.guest, JSON.stringify(c));
    assert.equal(hostPath(c.platform, c.guest), c.back ?? c.host, JSON.stringify(c));
  }
  // What the module prints that is not under a drive stays as it is.
  for (const p of ['/cd/x', 'lib/shop/index.js', '/']) assert.equal(hostPath('win32', p), p);
});

test("the module's argv, PWD and preopens: every drive the run names", () => {
  const cases = [
    {
      platform: 'linux',
      run: { wasmFile: '/app/node_modules/@quavengen/wasm32-wasi/quavengen.wasm', args: ['-index', '/app/quaven.index', '-out=/tmp/o'], cwd: '/app' },
      want: { argv: ['/app/node_modules/@quavengen/wasm32-wasi/quavengen.wasm', '-index', '/app/quaven.index', '-out=/tmp/o'], pwd: '/app', preopens: { '/': '/' } },
    },
    {
      platform: 'win32',
      run: { wasmFile: 'C:\\app\\node_modules\\@quavengen\\wasm32-wasi\\quavengen.wasm', args: ['-index', 'C:\\app\\quaven.index', '-I=D:\\protos', '-out', 'src/gen', '-rel=true', '-j', '4'], cwd: 'C:\\app' },
      want: {
        argv: ['/c/app/node_modules/@quavengen/wasm32-wasi/quavengen.wasm', '-index', '/c/app/quaven.index', '-I=/d/protos', '-out', 'src/gen', '-rel=true', '-j', '4'],
        pwd: '/c/app',
        preopens: { '/c': 'C:\\', '/d': 'D:\\' },
      },
    },
    {
      platform: 'win32',
      run: { wasmFile: 'E:\\cache\\quavengen.wasm', args: ['-version'], cwd: 'c:\\app' },
      want: { argv: ['/e/cache/quavengen.wasm', '-version'], pwd: '/c/app', preopens: { '/c': 'C:\\', '/e': 'E:\\' } },
    },
  ];
  for (const c of cases) assert.deepEqual(moduleView(c.platform, c.run), c.want, c.platform);
});
