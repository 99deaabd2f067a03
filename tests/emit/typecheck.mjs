#!/usr/bin/env node
// Strict tsc over the message declarations the built-in emitter writes for
// our corpus and for the schemas only it compiles (tests/emit/typecheck/,
// proto3 `optional`), with an app's use of the latter (use.ts). Passes
// when every diagnostic falls in a file that the toolchain writes byte for
// byte the same (its own faults, such as keywords as class names), and
// the built-in-only files and use.ts have none. A ctest of the
// `differential` label: usage: typecheck.mjs TOOL. Exit 77 without the
// toolchain.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const tool = process.argv[2];
if (!tool || process.argv.length > 3) {
  console.error('usage: typecheck.mjs TOOL');
  process.exit(2);
}
const need = ['.toolchain/bin/protoc', 'node_modules/.bin/protoc-gen-ts',
  'node_modules/typescript/bin/tsc', 'node_modules/@types/google-protobuf/index.d.ts'];
const missing = need.filter((f) => !fs.existsSync(path.join(repo, f)));
if (missing.length > 0) {
  console.error(`no toolchain (${missing.join(', ')}): run scripts/toolchain.sh`);
  process.exit(process.env.QUAVEN_DIFFERENTIAL_REQUIRED ? 1 : 77);
}

const declarations = (dir) => {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('_pb.d.ts')) out.push(p);
    }
  };
  walk(dir);
  return out.sort();
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quaven-typecheck-'));
try {
  const schemas = path.join(work, 'schemas');
  const a = path.join(work, 'diff/A');
  const b = path.join(work, 'diff/B');
  execFileSync('node', [path.join(here, 'gen-corpus.mjs'), schemas]);
  // Both compilers over the corpus: A is the toolchain's tree.
  execFileSync('node', [path.join(here, 'diff.mjs'), '--root', schemas, '--tool', tool,
    '--suffix', '_pb.d.ts', '--out', path.join(work, 'diff'), '--show', '0'],
  { stdio: ['ignore', 'ignore', 'inherit'] });
  const own = path.join(b, 'typecheck');
  fs.mkdirSync(path.join(schemas, 'typecheck'), { recursive: true });
  fs.copyFileSync(path.join(here, 'typecheck/optional3.proto'),
    path.join(schemas, 'typecheck/optional3.proto'));
  execFileSync(tool, ['-I', schemas, '-o', b, 'typecheck/optional3.proto']);
  fs.copyFileSync(path.join(here, 'typecheck/use.ts'), path.join(own, 'use.ts'));

  let files = [...declarations(b), path.join(own, 'use.ts')];
  const checked = files.length;
  const types = path.join(repo, 'node_modules/@types/google-protobuf');
  const config = path.join(work, 'tsconfig.json');
  // tsc reports no type errors while any file has a syntax error, so the
  // files with one are set aside, their errors kept, and the rest checked
  // again.
  const byFile = new Map();
  for (;;) {
    fs.writeFileSync(config, JSON.stringify({
      compilerOptions: {
        strict: true, noEmit: true, target: 'es2020', module: 'esnext',
        moduleResolution: 'bundler', lib: ['es2020'], types: [],
        paths: { 'google-protobuf': [`${types}/index.d.ts`], 'google-protobuf/*': [`${types}/*`] },
      },
      files,
    }));
    const r = spawnSync('node', [path.join(repo, 'node_modules/typescript/bin/tsc'), '-p', config,
      '--pretty', 'false'], { cwd: work, encoding: 'utf8', maxBuffer: 1 << 26 });
    const syntax = new Set();
    let found = 0;
    for (const line of r.stdout.split('\n')) {
      const m = /^(.+?)\(\d+,\d+\): error TS(\d+): /.exec(line);
      if (!m) continue;
      found++;
      const file = path.resolve(work, m[1]);
      byFile.set(file, [...(byFile.get(file) || []), line]);
      if (m[2].startsWith('1') && m[2].length === 4) syntax.add(file);
    }
    if (r.status !== 0 && found === 0) {
      console.error(`tsc failed (${r.signal || r.status}):\n${r.stdout}${r.stderr}`);
      process.exit(1);
    }
    const rest = files.filter((f) => !syntax.has(f));
    if (syntax.size === 0 || rest.length === files.length) break;
    files = rest;
  }
  let failed = false;
  let inherited = 0;
  let inheritedFiles = 0;
  for (const [file, lines] of byFile) {
    const rel = path.relative(b, file);
    const theirs = path.join(a, rel);
    const same = fs.existsSync(theirs) &&
      fs.readFileSync(theirs).equals(fs.readFileSync(file));
    if (same) {
      inherited += lines.length;
      inheritedFiles++;
      continue;
    }
    failed = true;
    console.log(`${rel}: ${lines.length} errors in a file of ours alone`);
    for (const l of lines.slice(0, 5)) console.log(`  ${l}`);
  }
  if (!failed) {
    console.log(`${checked} files checked; ${inherited} errors, all in the ` +
      `${inheritedFiles} files the toolchain writes the same`);
  }
  process.exitCode = failed ? 1 : 0;
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
