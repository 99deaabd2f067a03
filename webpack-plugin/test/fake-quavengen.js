#!/usr/bin/env node
'use strict';
// A stand-in for the generator, driven by its index file (JSON):
//   deps:     prerequisites, relative to the index's directory
//   modules:  { "<path under <out>/lib>": "<dep whose text the module exports>" }
//   verbatim: { "<path under <out>/lib>": "<file whose text the module is>" }
//   progress: lines for stdout; stderr: lines for stderr
//   panic:    fail with this line ("panic: ..." and exit 2)
//   sleepMs:  how long a run takes (its pid is in "running" beside the index meanwhile)
//   stderrBytes: that many bytes of lines on stderr before anything else
//   ignoreTerm: survive SIGTERM
// A dependency whose text holds "SYNTAX" fails the run as a schema error at
// that spot. Each run appends {args, cwd, start, end, overlapped} to
// calls.jsonl beside the index. Like the real one, it rewrites only what
// changed and lists what it read in the -inputs file once the index is
// loaded, failed or not.
const fs = require('node:fs');
const path = require('node:path');

const args = process.argv.slice(2);
const opt = {};
for (let i = 0; i < args.length; i++) {
  const m = /^--?([a-zA-Z]+)(?:=(.*))?$/.exec(args[i]);
  if (!m) break;
  if (m[2] !== undefined || m[1] === 'force') opt[m[1]] = m[2];
  else opt[m[1]] = args[++i];
}

const index = path.resolve(opt.index || 'quaven.index');
const dir = path.dirname(index);
const log = path.join(dir, 'calls.jsonl');
const lock = path.join(dir, 'running');
const start = Date.now();
let overlapped = false;
try {
  fs.writeFileSync(lock, String(process.pid), { flag: 'wx' });
} catch {
  overlapped = true;
}

// What the run read so far, for -inputs.
let read = null;

function finish(code) {
  if (read && opt.inputs) fs.writeFileSync(opt.inputs, JSON.stringify(read));
  if (!overlapped) fs.rmSync(lock, { force: true });
  fs.appendFileSync(log, JSON.stringify({ args, cwd: process.cwd(), start, end: Date.now(), overlapped }) + '\n');
  process.exit(code);
}

function panic(text) {
  process.stderr.write(`panic: ${text}\n`);
  finish(2);
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(`${file}.tmp`, text);
  fs.renameSync(`${file}.tmp`, file);
}

let spec;
try {
  spec = JSON.parse(fs.readFileSync(index, 'utf8'));
} catch (e) {
  panic(`open ${index}: ${e.message}`);
}
read = [index];
if (spec.ignoreTerm) process.on('SIGTERM', () => {});
if (spec.stderrBytes) {
  const line = `${'x'.repeat(1023)}\n`;
  for (let n = 0; n < spec.stderrBytes; n += line.length) fs.writeSync(2, line);
}
Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, spec.sleepMs || 0);
for (const line of spec.progress || []) process.stdout.write(line + '\n');
for (const line of spec.stderr || []) process.stderr.write(line + '\n');
if (spec.panic) panic(spec.panic);

const deps = (spec.deps || []).map((d) => path.resolve(dir, d));
for (const d of deps) {
  let text;
  try {
    text = fs.readFileSync(d, 'utf8');
  } catch (e) {
    panic(`open ${d}: ${e.code}`);
  }
  read.push(d);
  const at = text.indexOf('SYNTAX');
  if (at >= 0) {
    const before = text.slice(0, at).split('\n');
    panic(`${d}:${before.length}:${before.at(-1).length + 1}: Expected ";".`);
  }
}

const lib = path.join(path.resolve(opt.out || '.'), 'lib');
for (const [name, from] of Object.entries(spec.modules || {})) {
  const text = fs.readFileSync(path.resolve(dir, from), 'utf8');
  writeIfChanged(path.join(lib, name), `export default ${JSON.stringify(text)};\n`);
}
for (const [name, from] of Object.entries(spec.verbatim || {})) {
  writeIfChanged(path.join(lib, name), fs.readFileSync(path.resolve(dir, from), 'utf8'));
}
finish(0);
