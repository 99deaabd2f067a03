'use strict';
// The WebAssembly build's view of the host's paths: the host's own on
// POSIX systems, /<drive>/... on Windows, and back.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { guestPath, hostPath, hostLine, hostResult, moduleView } = require('../wasi-paths.js');
const { failureMessage } = require('../errors.js');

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

test("the file a printed line's position starts with, as the host names it", () => {
  const cases = [
    { platform: 'win32', line: '/c/Users/x/proj/api/a.proto:3:1: Expected ";".', want: 'C:\\Users\\x\\proj\\api\\a.proto:3:1: Expected ";".' },
    // Only the position's file: paths later in the text are the message's own words.
    { platform: 'win32', line: '/d/p/a.proto:10:22: "b.proto" is /c/x/b.proto', want: 'D:\\p\\a.proto:10:22: "b.proto" is /c/x/b.proto' },
    { platform: 'win32', line: 'google/api/http.proto:1:1: File not found.', want: 'google/api/http.proto:1:1: File not found.' },
    { platform: 'win32', line: 'cannot write /c/app/lib/x.js: No space left', want: 'cannot write /c/app/lib/x.js: No space left' },
    { platform: 'win32', line: '/c/a.proto:3: no column', want: '/c/a.proto:3: no column' },
    { platform: 'win32', line: '', want: '' },
    { platform: 'linux', line: '/c/Users/x/a.proto:3:1: Expected ";".', want: '/c/Users/x/a.proto:3:1: Expected ";".' },
    { platform: 'darwin', line: '/Users/x/a.proto:3:1: Expected ";".', want: '/Users/x/a.proto:3:1: Expected ";".' },
  ];
  for (const c of cases) assert.equal(hostLine(c.platform, c.line), c.want, JSON.stringify(c));
});

test("a failed run of the module on Windows reaches the bundler with host paths; elsewhere it is the run's own", () => {
  const run = () => ({
    ok: false,
    code: 1,
    signal: null,
    stderrTail: '/c/app/protos/b.proto:7:9: "Foo" is not defined.\npanic: /c/app/protos/a.proto:3:1: Import "b.proto" was not found or had errors.\n',
    panic: '/c/app/protos/a.proto:3:1: Import "b.proto" was not found or had errors.',
    position: { file: '/c/app/protos/a.proto', line: 3, column: 1 },
    inputs: ['/c/app/quaven.index', '/d/shared/b.proto'],
  });
  const win = hostResult('win32', run());
  assert.equal(
    failureMessage(win),
    'quavengen: C:\\app\\protos\\a.proto:3:1: Import "b.proto" was not found or had errors.\nC:\\app\\protos\\b.proto:7:9: "Foo" is not defined.',
  );
  assert.deepEqual(win.position, { file: 'C:\\app\\protos\\a.proto', line: 3, column: 1 });
  assert.deepEqual(win.inputs, ['C:\\app\\quaven.index', 'D:\\shared\\b.proto']);
  // A run with no list and no panic keeps its nulls.
  const bare = hostResult('win32', { ...run(), stderrTail: '', panic: null, position: null, inputs: null });
  assert.deepEqual([bare.panic, bare.position, bare.inputs, failureMessage(bare)], [null, null, null, 'quavengen: exited with status 1']);
  for (const platform of ['linux', 'darwin']) assert.deepEqual(hostResult(platform, run()), run(), platform);
});
