'use strict';
// The command as the package managers install it on Windows: npm's and
// pnpm's shim writers read the bin file's first line and write a .cmd, a
// .ps1 and a sh script that start the program it names. Ours must be
// started by node, as any JavaScript command's is: Windows has no sh.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const pkgDir = path.join(__dirname, '..');
const writers = {
  npm: (from, to) => require('cmd-shim')(from, to),
  pnpm: (from, to) => require('@zkochan/cmd-shim')(from, to, { createCmdFile: true, createPwshFile: true }),
};
const kinds = ['.cmd', '.ps1', ''];

// The shims of each writer for a bin file whose text is `text`, installed
// as node_modules/<pkg>/bin/<file> beside node_modules/.bin.
async function shimsOf(t, text, pkg = 'quavengen', file = 'quavengen.js') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-shims-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const from = path.join(dir, 'node_modules', pkg, 'bin', file);
  fs.mkdirSync(path.dirname(from), { recursive: true });
  fs.writeFileSync(from, text, { mode: 0o755 });
  const out = {};
  for (const [name, write] of Object.entries(writers)) {
    const to = path.join(dir, 'node_modules/.bin', `${name}-shim`);
    await write(from, to);
    out[name] = Object.fromEntries(kinds.map((k) => [k, fs.readFileSync(to + k, 'utf8')]));
    out[name].path = to;
  }
  return { dir, shims: out };
}

test("the command's shims are a node script's, with every writer; a sh first line's are not", async (t) => {
  const ours = fs.readFileSync(path.join(pkgDir, 'bin/quavengen.js'), 'utf8');
  const reference = (await shimsOf(t, "#!/usr/bin/env node\n'use strict';\n")).shims;
  const cases = [
    { name: 'the launcher', text: ours, same: true },
    { name: 'a sh first line', text: `#!/bin/sh\n${ours}`, same: false },
    { name: 'env sh', text: `#!/usr/bin/env sh\n${ours}`, same: false },
  ];
  for (const c of cases) {
    const { shims } = await shimsOf(t, c.text);
    for (const writer of Object.keys(writers)) {
      for (const k of kinds) {
        assert.equal(shims[writer][k] === reference[writer][k], c.same, `${c.name}: ${writer}'s ${k || 'sh'} shim`);
      }
    }
  }
});

test('the sh shim each writer makes runs the launcher, arguments and status passed through', async (t) => {
  const { dir, shims } = await shimsOf(t, fs.readFileSync(path.join(pkgDir, 'bin/quavengen.js'), 'utf8'));
  // The rest of the package beside the bin file, and a stand-in binary.
  for (const f of ['package.json', 'lib']) fs.cpSync(path.join(pkgDir, f), path.join(dir, 'node_modules/quavengen', f), { recursive: true });
  const stub = path.join(dir, 'stub');
  fs.writeFileSync(stub, '#!/bin/sh\nfor a in "$@"; do printf "[%s]\\n" "$a"; done\nexit 7\n', { mode: 0o755 });
  const env = { PATH: `${path.dirname(process.execPath)}:/usr/bin:/bin`, QUAVENGEN_BINARY: stub };
  for (const [writer, s] of Object.entries(shims)) {
    const r = spawnSync(s.path, ['a b', '-j', ''], { env, encoding: 'utf8', timeout: 20000 });
    assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr }, { status: 7, stdout: '[a b]\n[-j]\n[]\n', stderr: '' }, writer);
  }
});
