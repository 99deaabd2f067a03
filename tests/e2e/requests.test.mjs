// Program paths that webpack's request syntax would read as something else
// ('#' a fragment, '!' another loader; '?' is refused by the generator):
// generated, bundled
// with the real webpack 5 and file-loader, and each emitted asset checked
// against the program's bytes and the generated hash.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import webpack from 'webpack';
import { md5, mustRun, quavengen, rootDir, workDir } from './env.mjs';

const dir = `${workDir}-requests`;
const out = path.join(dir, 'gen');

// File names relative to dir; the ones under gen/lib get "./" requests.
const programs = {
  fragment: 'apps/frag#ment',
  loader: 'apps/run!./evil.js',
  inside: 'gen/lib/progs/in#side!x',
  spaces: 'apps/with space/and  two',
  quotes: `apps/it's "quoted"`,
  backslash: 'apps/back\\slash',
  others: 'apps/a:b&c=d%20[e]*{f}$g@h+i,j;k~l^m`n',
  unicode: 'apps/ünï\u2028cödé',
  newline: 'apps/line\nbreak',
  dirbang: 'apps/dir!/prog',
  dotted: 'apps/..x/.y',
};

function writePrograms() {
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [app, rel] of Object.entries(programs)) {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // Distinct contents, so a wrong file shows as a wrong hash.
    fs.writeFileSync(file, `program ${app}\n`);
  }
  // What the '!' paths would run as a loader if the request split there.
  fs.writeFileSync(path.join(dir, 'apps/evil.js'), "require('fs').writeFileSync('PWNED', '');\n");
  fs.writeFileSync(
    path.join(dir, 'quaven.index'),
    JSON.stringify({ name: 'requests', implementors: programs }),
  );
}

function bundle(genRoot, name) {
  const entry = path.join(dir, `${name}-entry.js`);
  fs.writeFileSync(entry, `export { progInfos } from ${JSON.stringify(path.join(genRoot, 'lib/zdialapp.js'))};\n`);
  const config = {
    mode: 'production',
    context: dir,
    devtool: false,
    target: 'node',
    entry,
    output: {
      path: path.join(dir, `${name}-dist`),
      filename: 'bundle.cjs',
      publicPath: '/',
      library: { type: 'commonjs2' },
      clean: true,
    },
    optimization: { minimize: false },
    resolve: { modules: ['node_modules', path.join(rootDir, 'node_modules')] },
    resolveLoader: { modules: ['node_modules', path.join(rootDir, 'node_modules')] },
  };
  return new Promise((resolve, reject) => {
    const compiler = webpack(config);
    compiler.run((err, stats) => {
      compiler.close(() => {});
      if (err) return reject(err);
      const j = stats.toJson({ all: false, assets: true, errors: true, outputPath: true });
      resolve({ outputPath: j.outputPath, assets: j.assets.map((a) => a.name), errors: j.errors.map((e) => e.message) });
    });
  });
}

// progInfos hashes by app, read from the generated module by the bundle.
function loadedProgInfos(build) {
  const require = createRequire(import.meta.url);
  return require(path.join(build.outputPath, 'bundle.cjs')).progInfos;
}

describe('loader requests', () => {
  const builds = {};
  before(
    async () => {
      writePrograms();
      mustRun(quavengen, ['-out', out], { cwd: dir });
      mustRun(quavengen, ['-out', `${out}-abs`, '-rel=false'], { cwd: dir });
      builds.rel = await bundle(out, 'rel');
      builds.abs = await bundle(`${out}-abs`, 'abs');
    },
    { timeout: 120_000 },
  );

  for (const run of ['rel', 'abs']) {
    test(`${run}: webpack emits exactly the hashed program for every path`, () => {
      const build = builds[run];
      assert.deepEqual(build.errors, []);
      const infos = loadedProgInfos(build);
      const want = new Set();
      for (const [app, rel] of Object.entries(programs)) {
        const bytes = fs.readFileSync(path.join(dir, rel));
        const hash = md5(bytes);
        want.add(`quavens/${hash}`);
        assert.equal(infos[app].hash, hash, `${app}: generated hash`);
        assert.equal(infos[app].path, `/quavens/${hash}`, `${app}: asset reference`);
        const asset = fs.readFileSync(path.join(build.outputPath, 'quavens', hash));
        assert.ok(asset.equals(bytes), `${app}: emitted bytes`);
      }
      const emitted = build.assets.filter((a) => a.startsWith('quavens/'));
      assert.deepEqual(new Set(emitted), want);
      assert.ok(!fs.existsSync(path.join(dir, 'PWNED')), 'a path ran as a loader');
    });
  }
});
