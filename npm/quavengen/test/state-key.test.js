'use strict';
// The state key a WebAssembly run is given: made private, where the native
// binary looks for it, never replacing one already there.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ensureStateKey, stateKeyPath, KEY_BYTES } = require('../lib/state-key.js');

test('the key path follows XDG_CACHE_HOME, then HOME, absolute ones only', () => {
  const rows = [
    [{ XDG_CACHE_HOME: '/x', HOME: '/h' }, '/x/quavengen/state-key'],
    [{ XDG_CACHE_HOME: 'rel', HOME: '/h' }, '/h/.cache/quavengen/state-key'],
    [{ HOME: '/h' }, '/h/.cache/quavengen/state-key'],
    [{ XDG_CACHE_HOME: '', HOME: '/h' }, '/h/.cache/quavengen/state-key'],
    [{ HOME: 'h' }, null],
    [{}, null],
  ];
  for (const [env, want] of rows) assert.equal(stateKeyPath(env), want, JSON.stringify(env));
});

test('a missing key is made for its owner alone, and one in place is kept', (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-key-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const env = { HOME: home };
  const old = process.umask(0o022);
  try {
    ensureStateKey(env);
  } finally {
    process.umask(old);
  }
  const p = path.join(home, '.cache', 'quavengen', 'state-key');
  const st = fs.lstatSync(p);
  assert.ok(st.isFile());
  assert.equal(st.mode & 0o777, 0o600);
  assert.equal(st.size, KEY_BYTES);
  for (const d of [path.dirname(p), path.dirname(path.dirname(p))]) {
    assert.equal(fs.statSync(d).mode & 0o777, 0o700, d);
  }
  const key = fs.readFileSync(p);
  ensureStateKey(env);
  assert.deepEqual(fs.readFileSync(p), key, 'a second call replaced the key');
  assert.deepEqual(fs.readdirSync(path.dirname(p)), ['state-key'], 'a temporary file was left');
});

test('whatever is at the key path is left for the module to judge', (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-key-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const dir = path.join(home, '.cache', 'quavengen');
  fs.mkdirSync(dir, { recursive: true });
  const p = path.join(dir, 'state-key');
  fs.symlinkSync('/nonexistent-target', p);
  ensureStateKey({ HOME: home });
  assert.equal(fs.readlinkSync(p), '/nonexistent-target');
  // A cache that is a file: nothing made, nothing thrown.
  const other = path.join(home, 'file');
  fs.writeFileSync(other, '');
  ensureStateKey({ XDG_CACHE_HOME: other });
  assert.deepEqual(fs.readdirSync(home).sort(), ['.cache', 'file']);
});
