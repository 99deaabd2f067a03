// proto3 `optional` in the message classes: the toolchain refuses it, so
// the built-in emitter writes such a field as the toolchain writes the same
// field of a proto2 schema, and the runtime keeps its presence.
//   QUAVEN_EMIT_TOOL=build/quaven_emit_tool node --test tests/emit/proto3_optional.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tool = process.env.QUAVEN_EMIT_TOOL || path.join(repo, 'build/quaven_emit_tool');
const protoc = path.join(repo, '.toolchain/bin/protoc');
const runtime = path.join(repo, 'node_modules/google-protobuf');
const plugin = path.join(repo, 'node_modules/.bin/protoc-gen-ts');

const missing = [tool, protoc, runtime, plugin].filter((p) => !fs.existsSync(p));
const skip = missing.length > 0 && !process.env.QUAVEN_DIFFERENTIAL_REQUIRED
  ? `not built or no toolchain: ${missing.join(', ')}` : false;

// Every kind of singular field; the repeated field is packed in both
// syntaxes so that only `optional` tells the two schemas apart.
const schema = (syntax) => `syntax = "${syntax}";
package opt;
message M {
  optional int32 n = 1;
  optional string s = 2;
  optional bytes b = 3;
  optional E e = 4;
  optional M m = 5;
  optional double d = 6;
  optional bool f = 7;
  optional int64 j = 8 [jstype = JS_STRING];
  repeated int32 r = 10 [packed = true];
  optional sint64 last = 11;
}
enum E { E_ZERO = 0; E_ONE = 1; }
`;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quaven-proto3-optional-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes opt.proto of `syntax` under dir/name and returns that root.
function writeSchema(dir, name, syntax) {
  const root = path.join(dir, name);
  fs.mkdirSync(root);
  fs.writeFileSync(path.join(root, 'opt.proto'), schema(syntax));
  return root;
}

function emit(root, out) {
  fs.mkdirSync(out, { recursive: true });
  execFileSync(tool, ['-I', root, '-o', out, 'opt.proto'], { stdio: 'pipe' });
  return path.join(out, 'opt_pb.js');
}

test('a proto3 optional field is written as the toolchain writes it in proto2', { skip }, (t) => {
  const dir = tempDir(t);
  const p2 = writeSchema(dir, 'p2', 'proto2');
  const p3 = writeSchema(dir, 'p3', 'proto3');
  const want = path.join(dir, 'want');
  fs.mkdirSync(want);
  execFileSync(protoc, ['-I', p2, `--js_out=import_style=commonjs,binary:${want}`, 'opt.proto'],
    { stdio: 'pipe' });
  const got = emit(p3, path.join(dir, 'got'));
  assert.equal(fs.readFileSync(got, 'utf8'), fs.readFileSync(path.join(want, 'opt_pb.js'), 'utf8'));
});

test('its declarations are the toolchain\'s for the proto2 field', { skip }, (t) => {
  const dir = tempDir(t);
  const p2 = writeSchema(dir, 'p2', 'proto2');
  const p3 = writeSchema(dir, 'p3', 'proto3');
  const want = path.join(dir, 'want');
  fs.mkdirSync(want);
  execFileSync(protoc, ['-I', p2, `--plugin=protoc-gen-ts=${plugin}`,
    `--ts_out=service=grpc-web:${want}`, 'opt.proto'], { stdio: 'pipe' });
  const got = path.join(dir, 'got');
  emit(p3, got);
  const text = fs.readFileSync(path.join(got, 'opt_pb.d.ts'), 'utf8');
  assert.equal(text, fs.readFileSync(path.join(want, 'opt_pb.d.ts'), 'utf8'));
  assert.match(text, /getN\(\): number \| undefined;/);
});

test('presence of proto3 optional fields survives the binary form', { skip }, (t) => {
  const dir = tempDir(t);
  const out = path.join(dir, 'out');
  const file = emit(writeSchema(dir, 'p3', 'proto3'), out);
  // The module requires the runtime package by name.
  fs.symlinkSync(path.join(repo, 'node_modules'), path.join(out, 'node_modules'));
  const { M, E } = createRequire(file)(file);

  const unset = new M();
  assert.equal(unset.hasN(), false);
  assert.equal(unset.getN(), 0);
  const none = unset.toObject();
  for (const key of ['n', 's', 'e', 'm', 'd', 'f', 'j', 'last']) {
    assert.equal(none[key], undefined, key);
  }
  assert.equal(none.b, '', 'bytes read as base64 text, as in proto2');

  const zero = new M()
    .setN(0).setS('').setB(new Uint8Array()).setE(E.E_ZERO).setM(new M())
    .setD(0).setF(false).setJ('0').setLast(0);
  const back = M.deserializeBinary(zero.serializeBinary());
  for (const name of ['N', 'S', 'B', 'E', 'M', 'D', 'F', 'J', 'Last']) {
    assert.equal(back[`has${name}`](), true, name);
  }
  assert.deepEqual(back.toObject(), {
    n: 0, s: '', b: '', e: 0, m: none, d: 0, f: false, j: '0', rList: [], last: 0,
  });

  back.clearN();
  assert.equal(back.hasN(), false);
  assert.equal(M.deserializeBinary(back.serializeBinary()).hasN(), false);
});

// protobuf's own proto3 optional test schema (tests/emit/protobuf-schemas.sh)
// of both releases: its module loads under the runtime and every optional
// field keeps its presence through the binary form, set to its zero value.
const fetchSchemas = path.join(repo, 'tests/emit/protobuf-schemas.sh');
const optionalFields = [
  'OptionalInt32', 'OptionalInt64', 'OptionalUint32', 'OptionalUint64',
  'OptionalSint32', 'OptionalSint64', 'OptionalFixed32', 'OptionalFixed64',
  'OptionalSfixed32', 'OptionalSfixed64', 'OptionalFloat', 'OptionalDouble',
  'OptionalBool', 'OptionalString', 'OptionalBytes', 'OptionalCord',
  'OptionalNestedMessage', 'LazyNestedMessage', 'OptionalNestedEnum',
];

for (const release of ['bullseye', 'bookworm']) {
  test(`protobuf's proto3 optional test schema (${release}) round-trips its presence`, { skip }, (t) => {
    const root = execFileSync(fetchSchemas, [path.dirname(tool), release],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
    const out = path.join(tempDir(t), 'out');
    fs.mkdirSync(out);
    execFileSync(tool, ['-I', root, '-o', out, 'google/protobuf/unittest_proto3_optional.proto'],
      { stdio: 'pipe' });
    fs.symlinkSync(path.join(repo, 'node_modules'), path.join(out, 'node_modules'));
    const file = path.join(out, 'google/protobuf/unittest_proto3_optional_pb.js');
    const { TestProto3Optional: M } = createRequire(file)(file);

    const has = Object.getOwnPropertyNames(M.prototype)
      .filter((k) => k.startsWith('has')).map((k) => k.slice(3)).sort();
    assert.deepEqual(has, [...optionalFields].sort());
    const unset = new M().toObject();
    for (const name of optionalFields) {
      const key = name[0].toLowerCase() + name.slice(1);
      assert.equal(unset[key], name === 'OptionalBytes' ? '' : undefined, key);
      const m = new M();
      assert.equal(m[`has${name}`](), false, name);
      // The getter's own default, or an empty message.
      const zero = m[`get${name}`]() ?? new M.NestedMessage();
      m[`set${name}`](zero);
      const back = M.deserializeBinary(m.serializeBinary());
      assert.equal(back[`has${name}`](), true, name);
      assert.notEqual(back.toObject()[key], undefined, key);
      back[`clear${name}`]();
      assert.equal(M.deserializeBinary(back.serializeBinary())[`has${name}`](), false, name);
    }
  });
}
