#!/usr/bin/env node
// The differential harness: compiles schemas with the toolchain (protoc
// and its TypeScript plugin, called as the generator calls them) into A
// and with the built-in emitters (quaven_emit_tool) into B, then compares
// every file of both trees. Usage: tests/emit/README.md.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SUFFIXES = ['_pb.js', '_pb.d.ts', '_pb_service.js', '_pb_service.d.ts'];

const usage = `usage: diff.mjs --root DIR [options] [SCHEMA...]
  --root DIR      the -I directory the schemas are named from
  --list FILE     schema names, one a line ('#' starts a comment); '-' or
                  no schema at all: every *.proto under the root
  --suffix S      compare only files ending in S (repeatable), e.g. _pb.js
  --expect FILE   fail unless every schema it lists per suffix is equal
  --out DIR       keep the trees in DIR/A and DIR/B (default: a temporary
                  directory, removed at the end)
  --tool PATH     the emit tool (default build/quaven_emit_tool)
  --show N        print the first differing lines of N files (default 3)
  --jobs N        parallel compiles (default: 8 or the number of cores)
  --batch N       schemas per protoc run (default 50)
  --warnings      also compare the warnings both print, per batch
  --all-accepted  fail if protoc refuses any of the schemas
  --refused FILE  write each refused schema and protoc's complaint to FILE
  --same-refused  run the tool on each refused schema alone and fail unless
                  it refuses it too (one that protoc refuses for its proto3
                  optional fields the tool must generate instead)
  --timeout S     give up on a protoc run after S seconds (default 120)`;

function fail(msg) {
  console.error(`diff.mjs: ${msg}`);
  process.exit(2);
}

// A run that takes longer than `timeout` ms is killed and reported as
// timedOut (protoc 3.12.4 never finishes some schemas).
function run(file, args, timeout = 0) {
  return new Promise((resolve) => {
    execFile(file, args, { maxBuffer: 1 << 28, cwd: repo, timeout }, (err, stdout, stderr) => {
      const timedOut = Boolean(err && err.killed && timeout > 0);
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : 1) : 0, stdout, stderr, timedOut });
    });
  });
}

async function pool(items, jobs, fn) {
  const out = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, items.length) }, worker));
  return out;
}

function readList(file) {
  return fs.readFileSync(file, 'utf8').split('\n')
    .map((l) => l.replace(/#.*/, '').trim()).filter(Boolean);
}

function allSchemas(root) {
  const out = [];
  const walk = (rel) => {
    const entries = fs.readdirSync(path.join(root, rel), { withFileTypes: true });
    for (const e of entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(r);
      else if (e.name.endsWith('.proto')) out.push(r);
    }
  };
  walk('');
  return out;
}

function filesUnder(dir) {
  const out = [];
  const walk = (rel) => {
    let entries;
    try {
      entries = fs.readdirSync(path.join(dir, rel), { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(r);
      else out.push(r);
    }
  };
  walk('');
  return out;
}

// Lines that name the compiler's own source lines, which are not part of
// what either side promises.
const isLogLine = (l) => l.startsWith('[libprotobuf ');

function warningLines(stderr) {
  return stderr.split('\n').filter((l) => l && !isLogLine(l)).sort();
}

// Compiles `schemas` with protoc into `dir`, splitting a batch that fails
// until the failing schemas stand alone. Returns the accepted batches, the
// refused schemas with protoc's first line of complaint, and those on which
// protoc did not finish within `timeout` ms (neither accepted nor refused).
async function protocBatches(opts, schemas, dir, jobs, batchSize, timeout) {
  const protoc = path.join(repo, '.toolchain/bin/protoc');
  const plugin = path.join(repo, 'node_modules/.bin/protoc-gen-ts');
  for (const f of [protoc, plugin]) {
    if (!fs.existsSync(f)) fail(`${f} is missing: run scripts/toolchain.sh`);
  }
  const accepted = [];
  const refused = [];
  const hung = [];
  const compile = async (batch) => {
    const r = await run(protoc, [
      `--plugin=protoc-gen-ts=${plugin}`,
      `--ts_out=service=grpc-web:${dir}`,
      `--js_out=import_style=commonjs,binary:${dir}`,
      `-I=${opts.root}`, ...batch], timeout);
    if (r.timedOut && batch.length === 1) {
      hung.push(batch[0]);
    } else if (r.code === 0) {
      accepted.push({ schemas: batch, warnings: warningLines(r.stderr) });
    } else if (batch.length === 1) {
      const lines = r.stderr.split('\n').filter((l) => l && !isLogLine(l));
      const line = lines.find((l) => !l.includes(': warning: ')) || lines[0] || `exit ${r.code}`;
      refused.push({ schema: batch[0], why: line });
    } else {
      // One half after the other: no more than `jobs` runs at a time.
      const half = Math.ceil(batch.length / 2);
      await compile(batch.slice(0, half));
      await compile(batch.slice(half));
    }
  };
  const batches = [];
  for (let i = 0; i < schemas.length; i += batchSize) batches.push(schemas.slice(i, i + batchSize));
  await pool(batches, jobs, compile);
  return { accepted, refused, hung };
}

async function main() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      root: { type: 'string' }, list: { type: 'string' },
      suffix: { type: 'string', multiple: true }, expect: { type: 'string' },
      out: { type: 'string' }, tool: { type: 'string' },
      show: { type: 'string' }, jobs: { type: 'string' }, batch: { type: 'string' },
      warnings: { type: 'boolean' }, 'all-accepted': { type: 'boolean' },
      refused: { type: 'string' }, 'same-refused': { type: 'boolean' },
      timeout: { type: 'string' },
      help: { type: 'boolean' },
    },
  });
  if (values.help) {
    console.log(usage);
    return 0;
  }
  if (!values.root) fail(`--root is needed\n${usage}`);
  const root = path.resolve(values.root);
  let schemas = positionals;
  if (values.list && values.list !== '-') schemas = schemas.concat(readList(values.list));
  if (schemas.length === 0) schemas = allSchemas(root);
  const suffixes = values.suffix || SUFFIXES;
  const tool = path.resolve(values.tool || path.join(repo, 'build/quaven_emit_tool'));
  if (!fs.existsSync(tool)) fail(`${tool} is missing: build the tests`);
  const jobs = Number(values.jobs || Math.min(8, os.availableParallelism()));
  const show = Number(values.show ?? 3);
  const work = values.out ? path.resolve(values.out)
    : fs.mkdtempSync(path.join(os.tmpdir(), 'quaven-emit-diff-'));
  const a = path.join(work, 'A');
  const b = path.join(work, 'B');
  fs.rmSync(a, { recursive: true, force: true });
  fs.rmSync(b, { recursive: true, force: true });
  fs.mkdirSync(a, { recursive: true });
  fs.mkdirSync(b, { recursive: true });

  try {
    const opts = { root };
    const { accepted, refused, hung } = await protocBatches(opts, schemas, a, jobs,
      Number(values.batch || 50), 1000 * Number(values.timeout || 120));
    const warningDiffs = [];
    let toolFailed = false;
    await pool(accepted, jobs, async (batch) => {
      const r = await run(tool, ['-I', root, '-o', b, ...batch.schemas]);
      if (r.code !== 0) {
        toolFailed = true;
        console.log(`emit tool failed (exit ${r.code}) on: ${batch.schemas.join(' ')}`);
        console.log(r.stderr.split('\n').slice(0, 5).join('\n'));
      }
      const ours = warningLines(r.stderr);
      if (values.warnings && ours.join('\n') !== batch.warnings.join('\n')) {
        warningDiffs.push({ protoc: batch.warnings, tool: ours });
      }
    });
    const total = accepted.reduce((n, x) => n + x.schemas.length, 0);
    console.log(`schemas: ${schemas.length}, protoc accepted ${total}, refused ${refused.length}` +
      (hung.length ? `, did not finish ${hung.length}` : ''));
    for (const r of refused.slice(0, show)) console.log(`  refused ${r.schema}: ${r.why}`);
    for (const h of hung) console.log(`  protoc did not finish ${h}`);
    if (values.refused) {
      refused.sort((x, y) => (x.schema < y.schema ? -1 : x.schema > y.schema ? 1 : 0));
      fs.writeFileSync(values.refused, refused.map((r) => `${r.schema}\t${r.why}\n`).join(''));
    }

    // Per suffix, which schema's file is equal, differs or exists on one
    // side only.
    const wanted = (f) => suffixes.find((s) => s === kindOf(f));
    const inA = new Set(filesUnder(a).filter(wanted));
    const inB = new Set(filesUnder(b).filter(wanted));
    const stats = Object.fromEntries(suffixes.map((s) => [s, { equal: [], differ: [], onlyA: [], onlyB: [] }]));
    for (const f of new Set([...inA, ...inB])) {
      const s = stats[wanted(f)];
      if (!inB.has(f)) s.onlyA.push(f);
      else if (!inA.has(f)) s.onlyB.push(f);
      else if (fs.readFileSync(path.join(a, f)).equals(fs.readFileSync(path.join(b, f)))) s.equal.push(f);
      else s.differ.push(f);
    }
    let shown = 0;
    for (const sfx of suffixes) {
      const s = stats[sfx];
      console.log(`${sfx}: ${s.equal.length} equal, ${s.differ.length} differ, ` +
        `${s.onlyA.length} missing, ${s.onlyB.length} extra`);
      for (const f of s.onlyA.sort().slice(0, show)) console.log(`  missing ${f}`);
      for (const f of s.onlyB.sort().slice(0, show)) console.log(`  extra ${f}`);
      for (const f of s.differ.sort()) {
        if (shown >= show) break;
        shown++;
        showDiff(path.join(a, f), path.join(b, f), f);
      }
    }
    if (values.warnings) {
      console.log(`warnings: ${accepted.length - warningDiffs.length} of ${accepted.length} batches print the same`);
      for (const d of warningDiffs.slice(0, show)) {
        console.log('  protoc:\n' + d.protoc.map((l) => `    ${l}`).join('\n'));
        console.log('  tool:\n' + d.tool.map((l) => `    ${l}`).join('\n'));
      }
    }
    let code = values.expect ? checkExpected(values.expect, stats, suffixes, schemas) : 0;
    if (values['all-accepted'] && (refused.length > 0 || hung.length > 0)) code = 1;
    if (values['same-refused'] && !(await sameRefused(tool, root, refused, hung,
      path.join(work, 'refused')))) code = 1;
    if (toolFailed) code = 1;
    return code;
  } finally {
    if (!values.out) fs.rmSync(work, { recursive: true, force: true });
  }
}

// protoc 3.12.4's JavaScript generator refuses proto3 `optional` fields,
// in the schema itself or in one it imports; the built-in compiler
// generates them.
function refusedForProto3Optional(why) {
  return /optional fields in proto3|contains proto3 optional fields/.test(why);
}

// Runs the tool alone on every schema protoc refused: it must refuse the
// same ones, except those refused for proto3 `optional`, which it must
// generate. What it does with a schema protoc never finished is reported.
async function sameRefused(tool, root, refused, hung, dir) {
  let bad = 0;
  let optional = 0;
  let both = 0;
  let accepted = 0;
  const results = await pool(refused, 8, async (r) =>
    ({ r, out: await run(tool, ['-I', root, '-o', dir, r.schema]) }));
  for (const { r, out } of results) {
    if (refusedForProto3Optional(r.why)) {
      optional++;
      if (out.code === 0) continue;
      console.log(`  tool refuses ${r.schema} (proto3 optional, which it generates): ` +
        out.stderr.split('\n')[0]);
    } else if (out.code !== 0) {
      both++;
      continue;
    } else {
      accepted++;
      console.log(`  tool accepts ${r.schema}, which protoc refuses: ${r.why}`);
    }
    bad++;
  }
  console.log(`refused by protoc: ${refused.length}; by the tool too: ${both}; ` +
    `proto3 optional, generated by the tool: ${optional}; accepted by the tool alone: ${accepted}`);
  for (const schema of hung) {
    const out = await run(tool, ['-I', root, '-o', dir, schema]);
    console.log(`  protoc did not finish ${schema}; the tool ` +
      (out.code === 0 ? 'generates it' : `refuses it: ${out.stderr.split('\n')[0]}`));
  }
  return bad === 0;
}

// Which of the four a file is. A schema whose name doesn't end in
// ".proto" gets "x.txt_pb.js", "x.txt.d.ts", "x.txt_service.js" and
// "x.txt_service.d.ts".
function kindOf(file) {
  if (file.endsWith('_service.d.ts')) return '_pb_service.d.ts';
  if (file.endsWith('_service.js')) return '_pb_service.js';
  if (file.endsWith('.d.ts')) return '_pb.d.ts';
  if (file.endsWith('.js')) return '_pb.js';
  return undefined;
}

// Where the toolchain writes the file of `suffix` for `schema`.
function outputPath(schema, suffix) {
  if (suffix === '_pb.js') return schema.replace(/\.proto(devel)?$/, '') + suffix;
  const base = schema.endsWith('.proto') ? schema.slice(0, -6) + '_pb' : schema;
  return base + suffix.slice(3);
}

function showDiff(fa, fb, name) {
  const la = fs.readFileSync(fa, 'utf8').split('\n');
  const lb = fs.readFileSync(fb, 'utf8').split('\n');
  let i = 0;
  while (i < la.length && i < lb.length && la[i] === lb[i]) i++;
  console.log(`  differs ${name} at line ${i + 1}:`);
  for (let k = i; k < Math.min(i + 4, Math.max(la.length, lb.length)); k++) {
    if (la[k] !== undefined) console.log(`    protoc: ${la[k]}`);
    if (lb[k] !== undefined) console.log(`    tool:   ${lb[k]}`);
  }
}

// The expectation file: per suffix, the schemas whose file must be equal;
// a line "SUFFIX: *" means every schema compared.
//   _pb_service.js: *
//   _pb.js: a/b.proto
function checkExpected(file, stats, suffixes, schemas) {
  const want = new Map();
  for (const line of readList(file)) {
    const m = line.match(/^(\S+):\s*(\S+)$/);
    if (!m) fail(`${file}: not "SUFFIX: SCHEMA": ${line}`);
    if (!want.has(m[1])) want.set(m[1], []);
    want.get(m[1]).push(m[2]);
  }
  const asked = new Set(schemas);
  let bad = 0;
  for (const sfx of suffixes) {
    const names = want.get(sfx) || [];
    const s = stats[sfx];
    const equal = new Set(s.equal);
    const written = new Set([...s.equal, ...s.differ, ...s.onlyA, ...s.onlyB]);
    const check = names.includes('*') ? [...written] : names
      .filter((n) => asked.has(n)).map((n) => outputPath(n, sfx));
    const failing = check.filter((f) => !equal.has(f));
    console.log(`expected equal ${sfx}: ${check.length - failing.length} of ${check.length}`);
    for (const f of failing.slice(0, 10)) console.log(`  not equal: ${f}`);
    bad += failing.length;
  }
  return bad ? 1 : 0;
}

process.exitCode = await main();
