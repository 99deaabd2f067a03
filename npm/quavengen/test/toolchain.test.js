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
const { generatorEnv, toolchainEnv } = require('@quavengen/plugin-core');
const { toolchainDir } = require('@quavengen/plugin-core/toolchain');

const command = path.join(__dirname, '..', 'bin', 'quavengen-toolchain.js');
const installer = path.join(__dirname, '..', 'lib', 'install-protoc.sh');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-toolchain-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A protoc in the cache that answers as 3.12.4 does and writes `js` for
// every --js_out run; each run is noted in `<cache>/ran`.
function fakeProtoc(cache, js) {
  const bin = path.join(cache, 'quavengen/toolchain/bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(
    path.join(bin, 'protoc'),
    `#!/bin/sh
echo "$@" >>'${cache}/ran'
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

test('a toolchain cache that is not the user\'s own is refused by the command and never put on PATH', async (t) => {
  const root = process.getuid() === 0;
  const other = 12345;
  const js = "require('google-protobuf/google/protobuf/timestamp_pb.js');";
  // Each case changes a good cache, on a directory anyone may write to
  // (mode 1777, like /tmp); `refused` is what the one line names.
  const cases = [
    { label: 'all of it ours', change: () => {}, refused: null },
    { label: "the packages' own link to a file beside it", change: (tc) => lib(tc, 'libprotoc.so.23', 'libprotoc.so.23.0.4'), refused: null },
    { label: 'a protoc planted by another user', root: true, change: (tc) => fs.chownSync(path.join(tc, 'bin/protoc'), other, other), refused: /bin\/protoc is owned by uid 12345, not by this user/ },
    { label: "the cache's quavengen directory made by another user", root: true, change: (tc) => fs.chownSync(path.dirname(tc), other, other), refused: /quavengen is owned by uid 12345/ },
    { label: 'a library of the packages owned by another user', root: true, change: (tc) => fs.chownSync(lib(tc, 'libprotoc.so.23.0.4'), other, other), refused: /libprotoc\.so\.23\.0\.4 is owned by uid 12345/ },
    { label: 'the toolchain directory writable by others', change: (tc) => fs.chmodSync(tc, 0o777), refused: /toolchain is writable by its group or others \(mode 0777\)/ },
    { label: 'bin writable by its group', change: (tc) => fs.chmodSync(path.join(tc, 'bin'), 0o775), refused: /bin is writable by its group or others \(mode 0775\)/ },
    { label: 'protoc writable by others', change: (tc) => fs.chmodSync(path.join(tc, 'bin/protoc'), 0o757), refused: /protoc is writable by its group or others/ },
    { label: 'the toolchain directory a link', change: (tc) => moveAndLink(tc), refused: /toolchain is a symbolic link/ },
    { label: 'protoc a link', change: (tc) => moveAndLink(path.join(tc, 'bin/protoc')), refused: /bin\/protoc is a symbolic link/ },
    { label: 'the lock file a link', change: (tc) => fs.symlinkSync(victim(tc), path.join(tc, '.lock')), refused: /\.lock is a symbolic link/ },
    { label: 'a link of the packages that leads elsewhere', change: (tc) => lib(tc, 'libprotoc.so', '../../../../elsewhere.so'), refused: /libprotoc\.so is a symbolic link/ },
  ];
  // A file of the packages' library directory, or a link there.
  function lib(tc, name, target) {
    const file = path.join(tc, 'protobuf/usr/lib/x86_64-linux-gnu', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (target) fs.symlinkSync(target, file);
    else fs.writeFileSync(file, 'a library\n');
    return file;
  }
  function moveAndLink(file) {
    fs.renameSync(file, `${file}.real`);
    fs.symlinkSync(`${file}.real`, file);
  }
  // A file of the user's that a lock opened through a link would truncate.
  function victim(tc) {
    const file = path.join(path.dirname(path.dirname(tc)), 'victim');
    fs.writeFileSync(file, 'precious\n');
    return file;
  }
  for (const c of cases) {
    if (c.root && !root) continue;
    const cache = scratch(t);
    fs.chmodSync(cache, 0o1777);
    fakeProtoc(cache, js);
    const tc = toolchainDir({ XDG_CACHE_HOME: cache });
    c.change(tc);
    fs.rmSync(path.join(cache, 'ran'), { force: true });
    const r = run({ XDG_CACHE_HOME: cache });
    const sys = scratch(t);
    const env = { XDG_CACHE_HOME: cache, PATH: sys };
    const picked = await toolchainEnv(env);
    const victimFile = path.join(cache, 'victim');
    if (fs.existsSync(victimFile)) assert.equal(fs.readFileSync(victimFile, 'utf8'), 'precious\n', `${c.label}: truncated`);
    if (c.refused === null) {
      assert.equal(r.status, 0, `${c.label}: ${r.stderr}`);
      assert.equal(r.stderr, '', c.label);
      assert.equal((await generatorEnv(env)).PATH, `${path.join(tc, 'bin')}:${sys}`, c.label);
      assert.equal(picked.note, null, c.label);
      continue;
    }
    assert.equal(r.status, 1, c.label);
    assert.equal(r.stdout, '', c.label);
    assert.match(r.stderr, /^quavengen-toolchain: refusing the toolchain cache: [^\n]*\n$/, c.label);
    assert.match(r.stderr, c.refused, c.label);
    assert.ok(!fs.existsSync(path.join(cache, 'ran')), `${c.label}: the planted protoc ran`);
    assert.equal((await generatorEnv(env)).PATH, sys, `${c.label}: put on PATH`);
    assert.match(picked.note, /^quavengen: the toolchain cache is not used: /, c.label);
    assert.match(picked.note, c.refused, c.label);
  }
});

test('the installer itself never opens its lock through a link', (t) => {
  const dir = scratch(t);
  const tc = path.join(dir, 'tc');
  fs.mkdirSync(tc);
  const victim = path.join(dir, 'victim');
  fs.writeFileSync(victim, 'precious\n');
  fs.symlinkSync(victim, path.join(tc, '.lock'));
  const r = spawnSync('bash', [installer, tc, 'install'], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 1, r.stderr);
  assert.equal(r.stderr, `install: ${tc}/.lock is a symbolic link\n`);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'precious\n');
});
