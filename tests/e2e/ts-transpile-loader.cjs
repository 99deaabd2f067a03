// webpack loader for the test page: TypeScript to JavaScript, nothing more.
// Types are checked by the tsc run of the suite, over the same file.
const ts = require('typescript');

module.exports = function transpile(source) {
  const out = ts.transpileModule(source, {
    fileName: this.resourcePath,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2020, sourceMap: false },
  });
  return out.outputText;
};
