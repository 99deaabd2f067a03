'use strict';
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseDepfile } = require('../depfile');

test('prerequisites come out as the paths they stand for', () => {
  const cases = [
    { name: 'one per line', text: '/o/lib/zdialapp.js: \\\n  /p/quaven.index \\\n  /p/api/chat.proto \\\n  /p/bin/app\n', want: ['/p/quaven.index', '/p/api/chat.proto', '/p/bin/app'] },
    { name: 'no prerequisites', text: '/o/lib/zdialapp.js:\n', want: [] },
    { name: 'all on one line, CRLF line ends', text: '/o/z.js: /p/a \\\r\n  /p/b\r\n', want: ['/p/a', '/p/b'] },
    { name: 'space', text: '/o/z.js: \\\n  /p/my\\ app/x\\ y.proto\n', want: ['/p/my app/x y.proto'] },
    { name: 'backslashes before a space doubled', text: '/o/z.js: \\\n  /p/a\\\\\\ b /p/c\\\\\\\\\\ d\n', want: ['/p/a\\ b', '/p/c\\\\ d'] },
    { name: 'hash, colon, dollar', text: '/o/z.js: \\\n  /p/a\\#b \\\n  /p/c\\:d \\\n  /p/e$$f\n', want: ['/p/a#b', '/p/c:d', '/p/e$f'] },
    { name: 'other backslashes stand for themselves', text: '/o/z.js: \\\n  /p/a\\b \\\n  /p/c\\\\d\n', want: ['/p/a\\b', '/p/c\\\\d'] },
    { name: 'a colon inside a path', text: '/o/z.js: /p/a:b /p/ends\\:\n', want: ['/p/a:b', '/p/ends:'] },
    { name: 'non-ASCII', text: '/o/z.js: \\\n  /p/ünï/cödé.proto\n', want: ['/p/ünï/cödé.proto'] },
  ];
  for (const c of cases) {
    assert.deepEqual(parseDepfile(c.text).prerequisites, c.want, c.name);
  }
});

test('the target, escapes undone', () => {
  assert.equal(parseDepfile('/o\\ x/lib\\:1/zdialapp.js: /p/a\n').target, '/o x/lib:1/zdialapp.js');
});

test('text that is no single rule is refused', () => {
  for (const text of ['', '\n', '/p/a /p/b\n', ': /p/a\n', '/o/z.js: /p/a\n/o/y.js: /p/b\n']) {
    assert.throws(() => parseDepfile(text), /target|rule/, JSON.stringify(text));
  }
});
