// The plugin's parts that need no bundler: the registry's loader requests,
// the programs' asset names, the tree's CommonJS modules as ES modules, the
// errors Vite shows, and the run queue.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, describe, test } from 'node:test';
import { commonJsToEsm, exportNames, isEsModule, requiresOf } from '../cjs.js';
import { codeFrame, isInside, viteError } from '../index.js';
import { assetName, parseProgramRequest, programId, requestOfId } from '../program.js';
import { RunQueue } from '../queue.js';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-vite-units-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

describe('program requests', () => {
  const importer = '/app/src/gen/lib/zdialapp.js';
  test('parsed against the importer, or refused', () => {
    const cases = [
      ['file-loader?name=[md5:hash:hex]&&outputPath=quavens!../../../bin/shop', { file: '/app/bin/shop', name: '[md5:hash:hex]', outputPath: 'quavens' }],
      ['file-loader?name=[md5:hash:hex]&&outputPath=quavens!./bin/calc', { file: '/app/src/gen/lib/bin/calc', name: '[md5:hash:hex]', outputPath: 'quavens' }],
      ['file-loader?name=[md5:hash:hex]&&outputPath=quavens!/opt/progs/a b', { file: '/opt/progs/a b', name: '[md5:hash:hex]', outputPath: 'quavens' }],
      ['file-loader!./x', { file: '/app/src/gen/lib/x', name: '[md5:hash:hex]', outputPath: '' }],
      ['file-loader?outputPath=/out/!./x', { file: '/app/src/gen/lib/x', name: '[md5:hash:hex]', outputPath: 'out' }],
      ['file-loader?name=x!', null],
      ['file-loader-extra?name=x!./y', null],
      ['url-loader?name=x!./y', null],
      ['./shop/index.js', null],
      ['file-loader', null],
    ];
    for (const [id, want] of cases) assert.deepEqual(parseProgramRequest(id, importer), want, id);
  });

  test('the asset is named by the content digest under outputPath', () => {
    const bytes = Buffer.from([0, 1, 2, 255]);
    const md5 = createHash('md5').update(bytes).digest('hex');
    assert.equal(assetName({ name: '[md5:hash:hex]', outputPath: 'quavens' }, bytes), `quavens/${md5}`);
    assert.equal(assetName({ name: 'p-[hash].bin', outputPath: '' }, bytes), `p-${md5}.bin`);
  });

  test('the module id carries the request, and only ids of ours give one back', () => {
    const request = { file: '/app/bin/shop', name: '[md5:hash:hex]', outputPath: 'quavens' };
    assert.deepEqual(requestOfId(programId(request)), request);
    assert.ok(programId(request).startsWith('\0'));
    assert.equal(requestOfId('/app/bin/shop'), null);
  });
});

describe('CommonJS modules of the tree', () => {
  // A message module of package a.b that requires another of the same
  // package, a service module, and a forwarding module.
  const files = {
    'dep_pb.js':
      "var jspb = require('./jspb.mjs');\nvar goog = jspb;\nvar global = globalThis;\n" +
      "goog.exportSymbol('proto.a.b.Dep', null, global);\n" +
      'proto.a.b.Dep = function () { this.kind = "dep"; };\ngoog.object.extend(exports, proto.a.b);\n',
    'msg_pb.js':
      "var jspb = require('./jspb.mjs');\nvar goog = jspb;\nvar global = globalThis;\n" +
      "var dep = require('./dep_pb.js');\ngoog.object.extend(proto, dep);\n" +
      "goog.exportSymbol('proto.a.b.Msg', null, global);\ngoog.exportSymbol('proto.a.b.Msg.Inner', null, global);\n" +
      "goog.exportSymbol('proto.other.Far', null, global);\n" +
      'proto.a.b.Msg = function () {};\nproto.a.b.Msg.Inner = function () {};\nvar self = this;\n' +
      'goog.object.extend(exports, proto.a.b);\nexports.thisIsExports = self === exports;\n',
    'msg_pb_service.js':
      'var msg_pb = require("./msg_pb");\nvar Svc = { serviceName: "a.b.Svc", requestType: msg_pb.Msg };\n' +
      'exports.Svc = Svc;\nmodule.exports.SvcClient = function SvcClient() {};\n',
    'fwd_pb.js': '// forwards\nmodule.exports = require("./msg_pb.js");\n',
  };
  const dir = path.join(tmp, 'cjs');
  fs.mkdirSync(dir);
  // A stand-in for the protobuf runtime: exportSymbol makes the namespace on
  // the global object, extend copies properties.
  fs.writeFileSync(
    path.join(dir, 'jspb.mjs'),
    'export const exportSymbol = (name, _, g) => { let o = g; for (const p of name.split(".")) o = o[p] ??= {}; };\n' +
      'export const object = { extend: (to, from) => Object.assign(to, from) };\n',
  );
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);

  test('what each module exports, by its text', () => {
    const names = (f) => [...exportNames(files[f], path.join(dir, f))].sort();
    assert.deepEqual(names('msg_pb.js'), ['Dep', 'Msg', 'thisIsExports']);
    assert.deepEqual(names('msg_pb_service.js'), ['Svc', 'SvcClient']);
    assert.deepEqual(names('fwd_pb.js'), ['Dep', 'Msg', 'thisIsExports']);
    assert.deepEqual([...exportNames('exports.default = 1;\nexports.__esModule = true;\n', path.join(dir, 'x.js'))], []);
  });

  test('requires and exports are read from the code, not from comments or strings', () => {
    const cases = [
      ["// require('./gone')\nvar a = require('./a');\n", ['./a'], []],
      ['var s = "require(\'./in-string\')"; /* exports.hidden = 1 */\n', [], []],
      ["var a = require( './a' ), b = require(\"./b\"), again = require('./a');\nrequire(name);\n", ['./a', './b'], []],
      ["exports['quoted'] = 1;\nmodule.exports.b = 2;\nexports['not a name'] = 3;\nexports.c += 1;\n", [], ['b', 'quoted']],
      ['var o = { exports: {} };\no.exports.x = 1;\n', [], []],
      ['var text = `exports.t = ${1}`;\nif (x) exports.y = 1;\n', [], ['y']],
      ['this is not JavaScript', [], []],
    ];
    for (const [code, requires, exported] of cases) {
      assert.deepEqual(requiresOf(code), requires, code);
      assert.deepEqual([...exportNames(code, path.join(dir, 'x.js'))].sort(), exported, code);
    }
  });

  test('ES modules are told apart from CommonJS', () => {
    const cases = [
      ["import { a } from './a.js';\n", true],
      ["// x\nexport { a };\n", true],
      ["export const a = 1;\n", true],
      ['import * as x from "y";', true],
      [files['msg_pb.js'], false],
      ["var important = require('x');\nvar exported = 1;\n", false],
      ["// import this\n/* export that */\n", false],
    ];
    for (const [code, want] of cases) assert.equal(isEsModule(code), want, code);
  });

  test('converted, they run as ES modules: named and default exports, requires, this', async () => {
    // Each converted module beside its source, required under its .mjs name.
    for (const name of Object.keys(files)) {
      const text = files[name].replace(/require\((['"])\.\/(\w+?)(?:\.js)?\1\)/g, (m, q, base) => (base === 'jspb' ? m : `require('./${base}.mjs')`));
      fs.writeFileSync(path.join(dir, name.replace(/\.js$/, '.mjs')), commonJsToEsm(text, path.join(dir, name)));
    }
    const load = (f) => import(pathToFileURL(path.join(dir, f)).href);
    const msg = await load('msg_pb.mjs');
    assert.equal(typeof msg.Msg, 'function');
    assert.equal(new msg.Dep().kind, 'dep');
    assert.equal(msg.default.Msg, msg.Msg);
    assert.equal(msg.default.thisIsExports, true);
    const svc = await load('msg_pb_service.mjs');
    assert.equal(svc.Svc.requestType, msg.Msg);
    assert.equal(typeof svc.SvcClient, 'function');
    const fwd = await load('fwd_pb.mjs');
    assert.equal(fwd.Msg, msg.Msg);
    assert.equal(fwd.default, msg.default);
  });

  test('line numbers stay those of the source', () => {
    const out = commonJsToEsm(files['msg_pb_service.js'], path.join(dir, 'msg_pb_service.js'));
    const lines = out.split('\n');
    assert.match(lines[2], /^exports\.Svc = Svc;$/);
  });
});

describe('errors', () => {
  const schema = path.join(tmp, 'broken.proto');
  fs.writeFileSync(schema, 'syntax = "proto3";\nmessage A {\n  string a = 1\n}\n');

  test('a schema error carries its spot and a frame with a caret under it', () => {
    const report = { message: `quavengen: ${schema}:3:15: Expected ";".`, position: { file: schema, line: 3, column: 15 } };
    const e = viteError(report);
    assert.equal(e.message, report.message);
    assert.equal(e.plugin, 'quavengen');
    assert.equal(e.id, schema);
    assert.deepEqual(e.loc, { file: schema, line: 3, column: 15 });
    assert.equal(
      e.frame,
      ['  1 | syntax = "proto3";', '  2 | message A {', '> 3 |   string a = 1', '    |               ^', '  4 | }'].join('\n'),
    );
  });

  test('without a spot, or with one that is not on disk, only the message', () => {
    assert.deepEqual(viteError({ message: 'quavengen: exited with status 3', position: null }), {
      message: 'quavengen: exited with status 3',
      stack: '',
      plugin: 'quavengen',
    });
    const gone = viteError({ message: 'm', position: { file: path.join(tmp, 'gone.proto'), line: 1, column: 1 } });
    assert.equal(gone.frame, undefined);
    assert.equal(gone.loc.line, 1);
    assert.equal(codeFrame(schema, 99, 1), undefined);
  });

  test('the tree is what lies inside its directory', () => {
    for (const [file, want] of [
      ['/a/lib/x.js', true],
      ['/a/lib/s/x_pb.js', true],
      ['/a/lib', false],
      ['/a/library/x.js', false],
      ['/a/x.js', false],
    ]) {
      assert.equal(isInside('/a/lib', file), want, file);
    }
  });
});

describe('the run queue', () => {
  const tick = () => new Promise((r) => setTimeout(r, 5));

  test('one run at a time; requests during a run get one more run after it', async () => {
    let running = 0;
    let most = 0;
    let runs = 0;
    const queue = new RunQueue(async () => {
      running++;
      most = Math.max(most, running);
      const n = ++runs;
      await tick();
      running--;
      return n;
    });
    const first = queue.request();
    const during = [queue.request(), queue.request(), queue.request()];
    assert.equal(await first, 1);
    assert.deepEqual(await Promise.all(during), [2, 2, 2]);
    assert.equal(await queue.request(), 3);
    assert.equal(most, 1);
  });

  test('a failed run rejects its own requests only', async () => {
    let n = 0;
    const queue = new RunQueue(async () => {
      await tick();
      if (++n === 1) throw new Error('boom');
      return n;
    });
    const first = queue.request();
    const second = queue.request();
    await assert.rejects(first, /boom/);
    assert.equal(await second, 2);
  });
});
