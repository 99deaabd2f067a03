// Generates the example app twice with the real toolchain: once with
// relative loader paths and one program inside the output's lib directory,
// once with -rel=false. Also writes the descriptor set the test server
// describes its services from.
import fs from 'node:fs';
import path from 'node:path';
import { exampleDir, mustRun, quavengen, workDir } from './env.mjs';

// Binary, and larger than one read block of the hasher.
function calcProgram() {
  const bytes = Buffer.alloc(70_000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 0xff;
  return bytes;
}

export function generate() {
  if (!fs.existsSync(quavengen)) {
    throw new Error(`${quavengen} is missing: build it first (scripts/build.sh build)`);
  }
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.mkdirSync(workDir, { recursive: true });

  const relOut = path.join(workDir, 'rel');
  const absOut = path.join(workDir, 'abs');
  const calc = path.join(relOut, 'lib/bin/calc');
  fs.mkdirSync(path.dirname(calc), { recursive: true });
  fs.writeFileSync(calc, calcProgram());

  // The example's own index, with its paths made absolute so that it can
  // live here, plus the program inside the output tree.
  const example = JSON.parse(fs.readFileSync(path.join(exampleDir, 'quaven.index'), 'utf8'));
  const index = {
    name: example.name,
    protos: example.protos.map((p) => ({ ...p, path: path.resolve(exampleDir, p.path) })),
    implementors: {
      ...Object.fromEntries(
        Object.entries(example.implementors).map(([app, prog]) => [app, path.resolve(exampleDir, prog)]),
      ),
      'tools/calc': calc,
    },
  };
  const indexPath = path.join(workDir, 'quaven.index');
  fs.writeFileSync(indexPath, JSON.stringify(index, null, 2));

  // Run from workDir, away from the schemas: imports must still resolve.
  const runs = {
    rel: mustRun(quavengen, ['-index', 'quaven.index', '-out', 'rel'], { cwd: workDir }),
    abs: mustRun(quavengen, ['-index', 'quaven.index', '-out', 'abs', '-rel=false'], { cwd: workDir }),
  };

  const protoDir = path.join(exampleDir, 'proto');
  const descriptorSet = path.join(workDir, 'example.fds');
  mustRun('protoc', [
    `--descriptor_set_out=${descriptorSet}`,
    '--include_imports',
    `-I=${protoDir}`,
    ...index.protos.map((p) => p.path),
  ]);

  return { index, indexPath, relOut, absOut, runs, descriptorSet, calc };
}
