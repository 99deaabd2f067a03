// Strict TypeScript over files that import the generated trees, as a
// project would set it up (see the README): the real tsc, bundler module
// resolution, and the compiler's and our declarations as they were written.
import fs from 'node:fs';
import path from 'node:path';
import { rootDir, run } from './env.mjs';

export const tsc = path.join(rootDir, 'node_modules/typescript/bin/tsc');

// Runs tsc --strict --noEmit over `files` (tsc names them relative to its
// working directory, rootDir); `roots` maps an import prefix
// (such as "@gen") to a generated output root. Resolves with the
// diagnostics as {file, line, code, text}, file relative to rootDir.
export function typecheck(dir, files, roots) {
  fs.mkdirSync(dir, { recursive: true });
  const paths = {};
  for (const [prefix, root] of Object.entries(roots)) paths[`${prefix}/*`] = [`${root}/*`];
  const config = {
    compilerOptions: {
      strict: true,
      noEmit: true,
      target: 'es2020',
      module: 'esnext',
      moduleResolution: 'bundler',
      lib: ['es2020', 'dom'],
      types: [],
      paths,
    },
    files,
  };
  const configPath = path.join(dir, 'tsconfig.json');
  fs.writeFileSync(configPath, JSON.stringify(config, null, 2));
  const r = run('node', [tsc, '-p', configPath, '--pretty', 'false'], { timeoutMs: 180_000 });
  const diagnostics = [];
  for (const line of r.stdout.split('\n')) {
    const m = /^(.+?)\((\d+),\d+\): error (TS\d+): (.*)$/.exec(line);
    if (m) diagnostics.push({ file: path.relative(rootDir, path.resolve(rootDir, m[1])), line: Number(m[2]), code: m[3], text: m[4] });
  }
  if (r.status !== 0 && diagnostics.length === 0) throw new Error(`tsc failed (${r.signal || r.status}):\n${r.stdout}${r.stderr}`);
  return diagnostics;
}

// The errors a file asks for: a line ending in "// TSnnnn" must give that
// error.
export function expectedErrors(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const out = [];
  lines.forEach((l, i) => {
    const m = /\/\/ (TS\d+)$/.exec(l);
    if (m) out.push({ file: path.relative(rootDir, file), line: i + 1, code: m[1] });
  });
  return out;
}
