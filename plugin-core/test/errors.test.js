'use strict';
// Where a schema error's file may be: the files read before, then the
// directories it may be found under.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, test } = require('node:test');
const { schemaCandidates } = require('../errors.js');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-errors-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

test('an import name matches the files read before: "/" in names, "\\" or "/" in Windows paths', () => {
  const cases = [
    // Windows: the names the module prints use "/", the files read use "\" (or both).
    { pathApi: path.win32, file: 'google/api/http.proto', known: ['C:\\app\\protos\\google\\api\\http.proto', 'C:\\app\\protos\\a.proto'], want: ['C:\\app\\protos\\google\\api\\http.proto'] },
    { pathApi: path.win32, file: 'google/api/http.proto', known: ['D:\\deps/google/api/http.proto'], want: ['D:\\deps/google/api/http.proto'] },
    { pathApi: path.win32, file: 'google\\api\\http.proto', known: ['C:\\p\\google\\api\\http.proto'], want: ['C:\\p\\google\\api\\http.proto'] },
    // A name ends at a separator, not inside a directory's name.
    { pathApi: path.win32, file: 'api/http.proto', known: ['C:\\p\\googleapi\\http.proto'], want: [] },
    { pathApi: path.win32, file: 'C:\\app\\a.proto', known: ['C:\\x\\a.proto'], want: ['C:\\app\\a.proto'] },
    // POSIX: as written, "\" is part of a name.
    { pathApi: path.posix, file: 'google/api/http.proto', known: ['/app/protos/google/api/http.proto', '/app/a.proto'], want: ['/app/protos/google/api/http.proto'] },
    { pathApi: path.posix, file: 'google/api/http.proto', known: ['/app/protos/google\\api\\http.proto'], want: [] },
    { pathApi: path.posix, file: 'api/http.proto', known: ['/p/googleapi/http.proto'], want: [] },
    { pathApi: path.posix, file: '/app/a.proto', known: ['/x/a.proto'], want: ['/app/a.proto'] },
  ];
  for (const c of cases) {
    const where = { index: path.join(tmp, 'none.index'), cwd: path.join(tmp, 'none'), known: c.known, pathApi: c.pathApi };
    assert.deepEqual(schemaCandidates(c.file, where), c.want, `${c.pathApi.sep} ${c.file} ${c.known}`);
  }
});

test('then the file under an entry\'s directory, an import root or the working directory, once each', () => {
  const write = (rel) => {
    const f = path.join(tmp, rel);
    fs.mkdirSync(path.dirname(f), { recursive: true });
    fs.writeFileSync(f, '');
    return f;
  };
  const index = write('app/quaven.index');
  fs.writeFileSync(index, JSON.stringify({ protos: [{ path: 'protos/shop/shop.proto' }] }));
  const inEntry = write('app/protos/shop/common/money.proto');
  const inRoot = write('deps/common/money.proto');
  const inCwd = write('app/common/money.proto');
  const read = path.join(tmp, 'elsewhere/common/money.proto');
  const got = schemaCandidates('common/money.proto', { index, includes: [path.join(tmp, 'deps'), path.join(tmp, 'missing')], cwd: path.join(tmp, 'app'), known: [read, inRoot] });
  assert.deepEqual(got, [read, inRoot, inEntry, inCwd]);
});
