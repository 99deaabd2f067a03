'use strict';
// The plugin in real webpack and Rspack compilers, with a stand-in generator
// (fake-quavengen.js) whose index file says what it reads, writes and prints.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, describe, test } = require('node:test');
const { rspack } = require('@rspack/core');
const webpack = require('webpack');
const QuavengenPlugin = require('..');

const bundlers = [
  { name: 'webpack', make: webpack },
  { name: 'Rspack', make: rspack },
];

const fake = path.join(__dirname, 'fake-quavengen.js');
// The generator's WebAssembly build (scripts/wasi-build.sh build-wasm).
const wasmModule = process.env.QUAVENGEN_WASM_MODULE || path.join(__dirname, '../../build-wasm/quavengen.wasm');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quavengen-plugin-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

let projects = 0;
// A project whose entry bundles the generated gen/lib/app.js. Its files and
// directories are dated a minute back, as a project's are when a watch starts: the watcher
// would report files younger than its start.
function project(spec, files = {}) {
  const dir = path.join(tmp, `p${++projects}`);
  const all = { 'src/entry.js': "export { default } from '../gen/lib/app.js';\n", ...files };
  writeSpec(dir, spec);
  for (const [name, text] of Object.entries(all)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  const past = new Date(Date.now() - 60_000);
  for (const name of [...fs.readdirSync(dir, { recursive: true }), '.']) fs.utimesSync(path.join(dir, name), past, past);
  return dir;
}

function writeSpec(dir, spec) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'quaven.index'), JSON.stringify(spec));
}

const schemaSpec = { deps: ['api/chat.proto'], modules: { 'app.js': 'api/chat.proto' } };

function makeCompiler(bundler, dir, options = {}, config = {}) {
  const compiler = bundler.make({
    mode: 'development',
    devtool: false,
    context: dir,
    target: 'node',
    entry: './src/entry.js',
    output: { path: path.join(dir, 'dist'), filename: 'bundle.js' },
    infrastructureLogging: { level: 'none' },
    plugins: [new QuavengenPlugin({ bin: fake, out: 'gen', ...options })],
    ...config,
  });
  compiler.logged = [];
  compiler.hooks.infrastructureLog.tap('test', (name, type, args) => {
    if (name === 'quavengen') compiler.logged.push([type, ...args]);
  });
  return compiler;
}

// Rspack hands back its errors' messages drawn for the terminal.
const plain = (message) => String(message).replace(/^\s*× /, '').replace(/\n\s*│ ?/g, '\n').replace(/\n$/, '');

function summary(stats) {
  const c = stats.compilation;
  const bundle = path.join(c.outputOptions.path, 'bundle.js');
  const { WebpackError } = c.compiler.webpack;
  return {
    errors: [...c.errors].map((e) => ({ message: plain(e.message), file: e.file, loc: e.loc, ownClass: e instanceof WebpackError })),
    files: new Set(c.fileDependencies),
    bundle: fs.existsSync(bundle) ? fs.readFileSync(bundle, 'utf8') : '',
  };
}

function build(compiler) {
  return new Promise((resolve, reject) => {
    compiler.run((err, stats) => (err ? reject(err) : resolve(summary(stats))));
  });
}

function calls(dir) {
  const file = path.join(dir, 'calls.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}

for (const bundler of bundlers) describe(bundler.name, () => {
  const compilerFor = (dir, options, config) => makeCompiler(bundler, dir, options, config);

  describe('a build', () => {
    test('runs the generator first, with the options as its arguments', async () => {
      const cases = [
        {
          name: 'defaults',
          options: { out: undefined },
          args: (d) => ['-index', `${d}/quaven.index`, '-out', d, '-rel=true', '-compiler', 'builtin', '-inputs', 'FILE'],
          cwd: (d) => d,
          entry: "export { default } from '../lib/app.js';\n",
        },
        {
          name: 'all options',
          options: { index: 'cfg/app.index', rel: false, cwd: 'sub', includes: ['protos', '/abs/roots'], args: ['-j', '4'], compiler: 'protoc' },
          args: (d) => [
            '-index', `${d}/cfg/app.index`, '-out', `${d}/gen`, '-rel=false', '-compiler', 'protoc', '-inputs', 'FILE',
            '-I', `${d}/protos`, '-I', '/abs/roots', '-j', '4',
          ],
          cwd: (d) => `${d}/sub`,
        },
      ];
      for (const c of cases) {
        const files = { 'api/chat.proto': 'schema v1', 'sub/.keep': '' };
        if (c.entry) files['src/entry.js'] = c.entry;
        const dir = project(schemaSpec, files);
        if (c.options.index) {
          fs.mkdirSync(path.join(dir, 'cfg'));
          fs.writeFileSync(path.join(dir, c.options.index), JSON.stringify({ ...schemaSpec, deps: ['../api/chat.proto'], modules: { 'app.js': '../api/chat.proto' } }));
        }
        const r = await build(compilerFor(dir, c.options));
        assert.deepEqual(r.errors, [], c.name);
        const seen = calls(c.options.index ? path.join(dir, 'cfg') : dir);
        // The list of inputs goes to a scratch file of the plugin's own.
        const args = seen.map((x) => x.args.map((a, i) => (x.args[i - 1] === '-inputs' ? 'FILE' : a)));
        assert.deepEqual(seen.map((x, i) => [args[i], x.cwd]), [[c.args(dir), c.cwd(dir)]], c.name);
        assert.match(r.bundle, /"schema v1"/, c.name);
      }
    });

    test("watches every prerequisite; progress goes to the infrastructure log, the generator's stderr as warnings", async () => {
      const dir = project(
        { deps: ['api/chat.proto', 'api/common/user.proto', 'bin/my app#1'], modules: { 'app.js': 'api/chat.proto' }, progress: ['Generating chat chat', 'Generating common chat/common'], stderr: ['protoc: a warning'] },
        { 'api/chat.proto': 'schema', 'api/common/user.proto': 'user', 'bin/my app#1': 'program' },
      );
      const compiler = compilerFor(dir);
      const r = await build(compiler);
      assert.deepEqual(r.errors, []);
      for (const f of ['quaven.index', 'api/chat.proto', 'api/common/user.proto', 'bin/my app#1']) {
        assert.ok(r.files.has(path.join(dir, f)), f);
      }
      assert.deepEqual(compiler.logged, [['info', 'Generating chat chat'], ['info', 'Generating common chat/common'], ['warn', 'protoc: a warning']]);
    });

    test('two runs for one compiler never overlap', async () => {
      const dir = project({ ...schemaSpec, sleepMs: 300 }, { 'api/chat.proto': 'schema' });
      const compiler = compilerFor(dir);
      await Promise.all([1, 2, 3].map(() => compiler.hooks.run.promise(compiler)));
      const seen = calls(dir);
      assert.equal(seen.length, 3);
      assert.deepEqual(seen.map((c) => c.overlapped), [false, false, false]);
    });
  });

  describe('a failed run', () => {
    const cases = [
      {
        name: 'schema error in an entry',
        spec: schemaSpec,
        files: { 'api/chat.proto': 'syntax = "proto3";\nmess SYNTAX' },
        message: (d) => `quavengen: ${d}/api/chat.proto:2:6: Expected ";".`,
        file: (d) => `${d}/api/chat.proto`,
        loc: { line: 2, column: 6 },
      },
      {
        name: 'schema error in an import, found under an import root',
        spec: { panic: 'acme/type/money.proto:3:1: Expected "message".' },
        options: { includes: ['protos'] },
        files: { 'protos/acme/type/money.proto': 'broken' },
        message: () => 'quavengen: acme/type/money.proto:3:1: Expected "message".',
        file: (d) => `${d}/protos/acme/type/money.proto`,
        loc: { line: 3, column: 1 },
      },
      {
        name: "the compiler's own lines follow the panic text",
        spec: { stderr: ['Chat.proto: This file contains proto3 optional fields.'], panic: 'exit status 1' },
        message: () => 'quavengen: exit status 1\nChat.proto: This file contains proto3 optional fields.',
      },
      {
        name: 'no panic line (the program taken against the context, not the cwd)',
        bin: '#!/bin/sh\necho "Segmentation fault" >&2\nexit 139\n',
        options: { cwd: 'sub' },
        files: { 'sub/.keep': '' },
        message: () => 'quavengen: exited with status 139\nSegmentation fault',
      },
      {
        name: 'generator not on PATH',
        options: { bin: 'quavengen-not-installed' },
        message: () =>
          `quavengen: the generator "quavengen-not-installed" (the plugin's bin option) was not found on PATH. ` +
          'Install it with "npm install -D quavengen", or build it from the quavengen repository and put its bin directory on PATH, ' +
          "or set the plugin's bin option to its path.",
      },
      {
        name: 'generator path not executable',
        bin: 'not a program',
        mode: 0o644,
        message: (d) => new RegExp(`^quavengen: the generator "\\./gen\\.sh" \\(the plugin's bin option\\) is not executable \\(at ${d}/gen\\.sh\\)\\. Install it`),
      },
    ];
    for (const c of cases) {
      test(`${c.name}: one error of the compilation; the index stays watched`, async () => {
        const dir = project(c.spec || {}, { 'src/entry.js': 'export default 1;\n', ...c.files });
        const options = { ...c.options };
        if (c.bin) {
          fs.writeFileSync(path.join(dir, 'gen.sh'), c.bin, { mode: c.mode ?? 0o755 });
          options.bin = './gen.sh';
        }
        const r = await build(compilerFor(dir, options));
        assert.equal(r.errors.length, 1, r.errors.map((e) => e.message).join('\n'));
        const [e] = r.errors;
        if (c.message(dir) instanceof RegExp) assert.match(e.message, c.message(dir));
        else assert.equal(e.message, c.message(dir));
        assert.ok(e.ownClass, "the bundler's own error class");
        assert.ok(r.files.has(path.join(dir, 'quaven.index')));
        if (c.file) {
          assert.equal(e.file, c.file(dir));
          assert.deepEqual(e.loc, { start: c.loc });
          assert.ok(r.files.has(c.file(dir)), 'the file with the error is watched');
        }
      });
    }

    test('with ts-loader type-checking the app, the error of a later build is still reported once', async () => {
      const dir = project(schemaSpec, {
        'src/entry.ts': "// @ts-ignore\nexport { default } from '../gen/lib/app.js';\n",
        'tsconfig.json': JSON.stringify({ compilerOptions: { strict: true, module: 'esnext', target: 'es2020', moduleResolution: 'bundler' }, include: ['src'] }),
        'api/chat.proto': 'schema',
      });
      const rules = [{ test: /\.ts$/, loader: require.resolve('ts-loader'), options: { configFile: path.join(dir, 'tsconfig.json') } }];
      const compiler = compilerFor(dir, {}, { entry: './src/entry.ts', resolve: { extensions: ['.ts', '.js'] }, module: { rules } });
      assert.deepEqual((await build(compiler)).errors, []);
      fs.writeFileSync(path.join(dir, 'api/chat.proto'), 'SYNTAX');
      const r = await build(compiler);
      assert.deepEqual(r.errors.map((e) => e.message), [`quavengen: ${dir}/api/chat.proto:1:1: Expected ";".`]);
    });

    test('what the failed run read stays watched, and in one process what the last good run read', async () => {
      const dir = project(
        { deps: ['api/chat.proto', 'api/user.proto', 'bin/app'], modules: { 'app.js': 'api/chat.proto' } },
        { 'api/chat.proto': 'schema', 'api/user.proto': 'user', 'bin/app': 'program' },
      );
      const compiler = compilerFor(dir);
      assert.deepEqual((await build(compiler)).errors, []);
      fs.writeFileSync(path.join(dir, 'api/user.proto'), 'SYNTAX');
      const all = ['quaven.index', 'api/chat.proto', 'api/user.proto', 'bin/app'];
      const cases = [
        { name: 'the same compiler', compiler, watched: all },
        { name: 'a fresh one', compiler: compilerFor(dir), watched: all.slice(0, 3), unwatched: ['bin/app'] },
      ];
      for (const c of cases) {
        const r = await build(c.compiler);
        assert.equal(r.errors.length, 1, c.name);
        for (const f of c.watched) assert.ok(r.files.has(path.join(dir, f)), `${c.name}: ${f}`);
        for (const f of c.unwatched ?? []) assert.ok(!r.files.has(path.join(dir, f)), `${c.name}: ${f}`);
      }
    });
  });

  describe('watch mode', () => {
    test('an edit gives one build that bundles the new output; a failure keeps watching and the fix recovers', async () => {
      const dir = project(schemaSpec, { 'api/chat.proto': 'schema v1' });
      const schema = path.join(dir, 'api/chat.proto');
      const generated = path.join(dir, 'gen/lib/app.js');
      // The watcher takes a directory's birth time, which can't be dated back,
      // and reports one born within its accuracy (2 s at first) as changed.
      const age = Date.now() - fs.statSync(path.join(dir, 'src')).birthtimeMs;
      await new Promise((r) => setTimeout(r, Math.max(0, 2500 - age)));
      const compiler = compilerFor(dir);
      const builds = [];
      let waiting = null;
      const watching = compiler.watch({ aggregateTimeout: 50 }, (err, stats) => {
        builds.push(err ? { errors: [err] } : summary(stats));
        if (waiting) waiting();
      });
      const nextBuild = (seen) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no build ${seen + 1} within 20 s`)), 20_000);
          waiting = () => {
            if (builds.length > seen) {
              clearTimeout(timer);
              resolve(builds[seen]);
            }
          };
          waiting();
        });
      // Long enough for the watcher to report anything it would.
      const quiet = () => new Promise((r) => setTimeout(r, 1500));
      try {
        let b = await nextBuild(0);
        assert.deepEqual(b.errors, []);
        assert.match(b.bundle, /"schema v1"/);
        await quiet();
        assert.equal(builds.length, 1, 'the first build wrote the tree: no second build for that');

        fs.writeFileSync(schema, 'schema v2');
        b = await nextBuild(1);
        assert.deepEqual(b.errors, []);
        assert.match(b.bundle, /"schema v2"/, 'the build after the edit bundles the new module');
        await quiet();
        assert.equal(builds.length, 2, 'one build per edit');

        fs.writeFileSync(schema, 'schema\n  SYNTAX');
        b = await nextBuild(2);
        assert.deepEqual(b.errors.map((e) => e.message), [`quavengen: ${schema}:2:3: Expected ";".`]);
        assert.equal(fs.readFileSync(generated, 'utf8'), 'export default "schema v2";\n', 'the previous output stays');

        fs.writeFileSync(schema, 'schema v3');
        b = await nextBuild(3);
        assert.deepEqual(b.errors, []);
        assert.match(b.bundle, /"schema v3"/);
        await quiet();
        assert.equal(builds.length, 4);
      } finally {
        await new Promise((r) => watching.close(r));
      }
    });
  });

  describe('under load and faults', () => {
    test("a failed run's message keeps only the last MiB of a large stderr, in whole lines", async () => {
      const dir = project({ stderrBytes: 4 << 20, panic: 'exit status 1' }, { 'src/entry.js': 'export default 1;\n' });
      const r = await build(compilerFor(dir));
      assert.equal(r.errors.length, 1);
      const [first, ...rest] = r.errors[0].message.split('\n');
      assert.equal(first, 'quavengen: exit status 1');
      assert.ok(rest.length > 0 && rest.length <= 1024, `${rest.length} lines kept`);
      assert.ok(rest.every((l) => l === 'x'.repeat(1023)), 'whole lines only');
    });

    // The generator is still running (it sleeps a minute, in one case ignoring
    // SIGTERM) when the bundler is told to stop.
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const running = async (dir) => {
      const file = path.join(dir, 'running');
      for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 100));
      return Number(fs.readFileSync(file, 'utf8'));
    };
    const cases = [
      {
        name: 'the watch closes',
        spec: { sleepMs: 60_000 },
        stop: async (compiler) => {
          const watching = compiler.watch({}, () => {});
          return { watching, stopped: () => new Promise((r) => watching.close(r)) };
        },
        signal: 'SIGTERM',
      },
      {
        name: 'the compiler closes during a build, the generator ignoring SIGTERM',
        spec: { sleepMs: 60_000, ignoreTerm: true },
        stop: async (compiler) => {
          const built = build(compiler);
          return { built, stopped: () => new Promise((r) => compiler.close(r)) };
        },
        signal: 'SIGKILL',
      },
    ];
    for (const c of cases) {
      test(`${c.name}: the generator is ended and waited for`, async () => {
        const dir = project(c.spec, { 'src/entry.js': 'export default 1;\n' });
        const compiler = compilerFor(dir);
        const { built, stopped } = await c.stop(compiler);
        const pid = await running(dir);
        assert.ok(alive(pid));
        const start = Date.now();
        await stopped();
        assert.ok(!alive(pid), 'no generator left once closed');
        assert.ok(Date.now() - start < 10_000, `closed in ${Date.now() - start} ms`);
        if (built) assert.match((await built).errors[0].message, /^quavengen: stopped/);
      });
    }

    // Our children that run the launcher (node with bin/quavengen.js).
    const launchers = () =>
      fs.readdirSync('/proc').filter((pid) => {
        try {
          const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
          const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
          return ppid === process.pid && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('bin/quavengen.js');
        } catch {
          return false;
        }
      }).map(Number);
    // The WebAssembly build gets no signal: its process just ends, mid-write.
    test('the watch closes while the WebAssembly build writes: its process is gone, nothing it staged or half wrote stays', { timeout: 120_000 }, async (t) => {
      const dir = path.join(tmp, `wasm-${bundler.name}`);
      fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
      fs.symlinkSync(path.join(__dirname, '../../npm/quavengen'), path.join(dir, 'node_modules/quavengen'));
      const protos = [];
      for (let i = 0; i < 300; i++) {
        const fields = Array.from({ length: 20 }, (_, k) => `string f${k} = ${k + 1};`).join(' ');
        const messages = Array.from({ length: 30 }, (_, m) => `message M${m} { ${fields} }`).join('\n');
        fs.mkdirSync(path.join(dir, 'p'), { recursive: true });
        fs.writeFileSync(path.join(dir, `p/f${i}.proto`), `syntax = "proto3";\npackage big.p${i};\n${messages}\n`);
        protos.push({ path: `p/f${i}.proto`, lib: `b${i}` });
      }
      fs.writeFileSync(path.join(dir, 'quaven.index'), JSON.stringify({ name: 'big', protos, implementors: {} }));
      fs.mkdirSync(path.join(dir, 'src'));
      fs.writeFileSync(path.join(dir, 'src/entry.js'), 'export default 1;\n');
      const saved = process.env.QUAVENGEN_BINARY;
      process.env.QUAVENGEN_BINARY = wasmModule;
      t.after(() => {
        if (saved === undefined) delete process.env.QUAVENGEN_BINARY;
        else process.env.QUAVENGEN_BINARY = saved;
      });
      const compiler = bundler.make({
        mode: 'development',
        context: dir,
        target: 'node',
        entry: './src/entry.js',
        output: { path: path.join(dir, 'dist') },
        infrastructureLogging: { level: 'none' },
        plugins: [new QuavengenPlugin({ out: 'gen' })],
      });
      const lib = path.join(dir, 'gen/lib');
      const staged = () => {
        try {
          return fs.readdirSync(lib).some((n) => n.startsWith('.quavengen-stage-'));
        } catch {
          return false;
        }
      };
      const watching = compiler.watch({}, () => {});
      for (let waited = 0; !staged(); waited += 5) {
        assert.ok(waited < 60_000, 'the run staged nothing within 60 s');
        await new Promise((r) => setTimeout(r, 5));
      }
      const pids = launchers();
      assert.equal(pids.length, 1, 'one process runs the module');
      await new Promise((r) => watching.close(r));
      assert.ok(!alive(pids[0]), 'no module process left once closed');
      assert.deepEqual(fs.readdirSync(lib, { recursive: true }).filter((f) => /(^|\/)\.quavengen-stage-|\.tmp\d/.test(f)), []);
    });

    test("a project under a directory named with ' & = ; builds and watches its files", async () => {
      const odd = "it's & a=b; c";
      const dir = project(
        { deps: [`api/${odd}.proto`, `bin/${odd}`], modules: { 'app.js': `api/${odd}.proto` } },
        { [`api/${odd}.proto`]: 'schema', [`bin/${odd}`]: 'program' },
      );
      const inside = path.join(dir, odd);
      fs.renameSync(dir, `${dir}.tmp`);
      fs.mkdirSync(dir);
      fs.renameSync(`${dir}.tmp`, inside);
      const r = await build(compilerFor(inside));
      assert.deepEqual(r.errors, []);
      assert.match(r.bundle, /"schema"/);
      for (const f of ['quaven.index', `api/${odd}.proto`, `bin/${odd}`]) assert.ok(r.files.has(path.join(inside, f)), f);
      assert.ok(!calls(inside)[0].args.includes('-depfile'), 'no Make rule needed');
    });
  });
});

test('options of the wrong kind are refused when the plugin is made', () => {
  const cases = [
    [{ index: 7 }, /option "index" must be a non-empty string/],
    [{ out: '' }, /option "out" must be a non-empty string/],
    [{ rel: 'false' }, /option "rel" must be true or false/],
    [{ compiler: 'Builtin' }, /option "compiler" must be "builtin" or "protoc"/],
    [{ args: '-j 4' }, /option "args" must be an array of non-empty strings/],
    [{ includes: ['protos', ''] }, /option "includes" must be an array of non-empty strings/],
    [{ include: ['protos'] }, /unknown option "include"/],
    [null, /options must be an object/],
  ];
  for (const [options, error] of cases) assert.throws(() => new QuavengenPlugin(options), error, JSON.stringify(options));
});
