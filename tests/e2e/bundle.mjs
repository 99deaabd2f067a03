// webpack 5 builds of the generated trees: the test page (TypeScript,
// production, for the browser) and the Node harness (for the fake-transport tests).
import path from 'node:path';
import webpack from 'webpack';
import { e2eDir, rootDir } from './env.mjs';

export function common(genRoot) {
  return {
    mode: 'production',
    context: e2eDir,
    devtool: false,
    performance: { hints: false },
    resolve: {
      alias: { '@gen': genRoot },
      // The generated tree lives outside any package of its own.
      modules: ['node_modules', path.join(rootDir, 'node_modules')],
    },
    resolveLoader: { modules: ['node_modules', path.join(rootDir, 'node_modules')] },
    module: { rules: [{ test: /\.ts$/, loader: path.join(e2eDir, 'ts-transpile-loader.cjs') }] },
  };
}

export function pageConfig(genRoot, outDir) {
  return {
    ...common(genRoot),
    name: 'page',
    target: 'web',
    entry: path.join(e2eDir, 'page/main.ts'),
    output: { path: outDir, filename: 'main.js', publicPath: '/', clean: true },
  };
}

export function harnessConfig(genRoot, outDir) {
  return {
    ...common(genRoot),
    name: 'harness',
    target: 'node',
    entry: path.join(e2eDir, 'node/harness.js'),
    output: {
      path: outDir,
      filename: 'harness.cjs',
      publicPath: '/',
      library: { type: 'commonjs2' },
      clean: true,
    },
    optimization: { minimize: false },
  };
}

// Resolves with one summary per configuration, errors included; rejects
// only when webpack itself cannot run. With `sources`, each summary also
// lists the bundled modules as {name, source}, concatenated ones included.
export function build(configs, { sources = false } = {}) {
  return new Promise((resolve, reject) => {
    const compiler = webpack(configs);
    compiler.run((err, stats) => {
      compiler.close(() => {});
      if (err) return reject(err);
      resolve(
        stats.stats.map((s) => {
          const j = s.toJson({
            all: false,
            assets: true,
            errors: true,
            warnings: true,
            outputPath: true,
            ...(sources && { modules: true, nestedModules: true, source: true }),
          });
          const summary = {
            name: s.compilation.name,
            outputPath: j.outputPath,
            assets: j.assets.map((a) => a.name).sort(),
            errors: j.errors.map((e) => e.message),
            warnings: j.warnings.map((e) => e.message),
          };
          if (sources) summary.modules = flatModules(j.modules);
          return summary;
        }),
      );
    });
  });
}

// A concatenated module lists the modules inside it; the summaries of
// hidden runtime and orphan modules (the concatenated ones again) are left out.
function flatModules(modules = []) {
  return modules.flatMap((m) => {
    if (m.modules) return flatModules(m.modules);
    if (m.type !== 'module') return [];
    return [{ name: m.name, source: typeof m.source === 'string' ? m.source : '' }];
  });
}
