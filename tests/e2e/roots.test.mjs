// Import roots with the real protoc: one import name in two places of the
// search list (two -I roots; the schema's directory and a root; a root and
// the working directory), each holding other messages. The first place
// must win for our parse (the depfile names what it read), for protoc (the
// classes compiled once under lib/_shared) and for the entry's own compile,
// and the declarations must agree.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { before, test } from 'node:test';
import { e2eDir, mustRun, quavengen, workDir } from './env.mjs';
import { expectedErrors, typecheck } from './typecheck.mjs';

const treeDir = path.join(e2eDir, 'fixtures/roots');
const dir = `${workDir}-roots`;
const out = path.join(dir, 'out');
const lib = path.join(out, 'lib');
const depfile = path.join(dir, 'roots.d');

// Each import name, where it must come from, the place it must beat, the
// message each of them defines, the winner's field and the entry's field
// of that type.
const cases = [
  { name: 'common/x', from: 'rootA', over: 'rootB', message: 'XFromRootA', loser: 'XFromRootB', field: 'FromRootA', slot: 'X' },
  { name: 'common/y', from: 'app', over: 'rootA', message: 'YFromSchemaDir', loser: 'YFromRootA', field: 'FromSchemaDir', slot: 'Y' },
  { name: 'common/z', from: 'rootB', over: '.', message: 'ZFromRootB', loser: 'ZFromWorkDir', field: 'FromRootB', slot: 'Z' },
];
const lowerFirst = (s) => s[0].toLowerCase() + s.slice(1);

let run;

before(
  () => {
    if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    run = mustRun(quavengen, ['-I', 'rootA', '-I', 'rootB', '-out', out, '-depfile', depfile], { cwd: treeDir });
  },
  { timeout: 120_000 },
);

// The prerequisites of the depfile's one rule, unescaped.
function prerequisites() {
  const text = fs.readFileSync(depfile, 'utf8').replace(/\$\$/g, '$');
  return text
    .slice(text.search(/(?<!\\):/) + 1)
    .split(/\\\n/)
    .map((p) => p.trim().replace(/\\(.)/g, '$1'))
    .filter(Boolean);
}

test('the first place of the search list wins for our parse and for protoc', () => {
  assert.equal(run.stdout, 'Generating roots.entry entry\n');
  const read = prerequisites();
  for (const c of cases) {
    const proto = `${c.name}.proto`;
    assert.ok(read.includes(path.join(treeDir, c.from, proto)), `${proto}: ${c.from} not read:\n${read.join('\n')}`);
    assert.ok(!read.includes(path.join(treeDir, c.over, proto)), `${proto}: ${c.over} read`);

    const js = fs.readFileSync(path.join(lib, '_shared', `${c.name}_pb.js`), 'utf8');
    assert.ok(js.includes(`goog.exportSymbol('proto.common.${c.message}',`), `${proto}: ${c.message} not compiled`);
    assert.ok(!js.includes(c.loser), `${proto}: ${c.loser} compiled`);
    assert.match(fs.readFileSync(path.join(lib, '_shared', `${c.name}_pb.d.ts`), 'utf8'), new RegExp(`class ${c.message} `));
  }
});

test('the entry\'s compiled messages work with the imports compiled once', () => {
  const require = createRequire(import.meta.url);
  const { Bundle } = require(path.join(lib, 'entry/entry_pb.js'));
  const bundle = new Bundle();
  const want = {};
  for (const c of cases) {
    // Through the entry library's forwarding module, as entry_pb.js requires it.
    const part = new (require(path.join(lib, 'entry', `${c.name}_pb.js`))[c.message])();
    part[`set${c.field}`](c.from);
    bundle[`set${c.slot}`](part);
    want[lowerFirst(c.slot)] = { [lowerFirst(c.field)]: c.from };
  }
  assert.deepEqual(Bundle.deserializeBinary(bundle.serializeBinary()).toObject(), want);
});

test('strict TypeScript: the entry\'s declarations and the compiled imports agree', { timeout: 180_000 }, () => {
  const consumer = path.join(treeDir, 'consumer.ts');
  const diagnostics = typecheck(path.join(dir, 'tsc'), [consumer], { '@roots': out });
  assert.deepEqual(
    diagnostics.map(({ file, line, code }) => ({ file, line, code })),
    expectedErrors(consumer),
    diagnostics.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`).join('\n'),
  );
});
