'use strict';
// quavengen-toolchain without the network: what it does with a toolchain
// already in the cache, and where no Debian archive is configured. The
// download itself runs in the registry test (tests/npm).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { toolchainDir } = require('../lib/toolchain-dir.js');

const command = path.join(__dirname, '..', 'bin', 'quavengen-toolchain.js');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-toolchain-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A protoc in the cache that answers as 3.12.4 does and writes `js` for
// every --js_out run.
function fakeProtoc(cache, js) {
  const bin = path.join(cache, 'quavengen/toolchain/bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(
    path.join(bin, 'protoc'),
    `#!/bin/sh
[ "$1" = --version ] && { echo "libprotoc 3.12.4"; exit 0; }
for a in "$@"; do case "$a" in --js_out=*) out=\${a##*:} ;; esac; done
printf '%s\\n' '${js}' >"$out/ping_pb.js"
`,
    { mode: 0o755 },
  );
}

function run(env, prefix = []) {
  const [cmd, ...args] = [...prefix, process.execPath, command];
  return spawnSync(cmd, args, { env: { PATH: process.env.PATH, HOME: '/nonexistent', ...env }, encoding: 'utf8', timeout: 60000 });
}

test('the cache directory follows XDG_CACHE_HOME, else HOME', () => {
  assert.equal(toolchainDir({ XDG_CACHE_HOME: '/x/cache', HOME: '/h' }), '/x/cache/quavengen/toolchain');
  assert.equal(toolchainDir({ XDG_CACHE_HOME: '', HOME: '/h' }), '/h/.cache/quavengen/toolchain');
});

test('with the toolchain in place: silent and done, or a broken one named', (t) => {
  const cases = [
    { js: "require('google-protobuf/google/protobuf/timestamp_pb.js');", status: 0, stderr: /^$/ },
    { js: 'nothing of the kind', status: 1, stderr: /quavengen-toolchain: .*\/bin\/protoc does not write JavaScript/ },
  ];
  for (const c of cases) {
    const cache = scratch(t);
    fakeProtoc(cache, c.js);
    const r = run({ XDG_CACHE_HOME: cache });
    assert.equal(r.status, c.status, r.stderr);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, c.stderr);
  }
});

test('without a Debian archive it says so and names the alternatives', (t) => {
  // The system's apt sources hidden in a mount namespace of this run alone.
  const probe = spawnSync('unshare', ['--mount', 'true']);
  if (probe.status !== 0) return t.skip('needs unshare --mount (root)');
  const cache = scratch(t);
  const hide = 'mount -t tmpfs none /etc/apt && exec "$@"';
  const r = run({ XDG_CACHE_HOME: cache }, ['unshare', '--mount', 'sh', '-c', hide, 'sh']);
  assert.equal(r.status, 1, r.stderr);
  assert.match(r.stderr, /^quavengen-toolchain: no Debian archive is configured in this system's apt sources/);
  assert.match(r.stderr, /protoc 3\.20\.x or older .*protoc 21\.0 or later together with protoc-gen-js/);
  assert.ok(!fs.existsSync(path.join(cache, 'quavengen/toolchain/bin/protoc')));
});
