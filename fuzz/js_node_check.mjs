// Imports a module written by js_node_property and checks that each literal,
// in both quote styles, is the text it was made from (as node decodes the
// module's bytes: ill-formed UTF-8 becomes U+FFFD).
import { pathToFileURL } from 'node:url';

const { cases } = await import(pathToFileURL(process.argv[2]).href);
// ignoreBOM keeps a leading U+FEFF, which a literal keeps too.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
let bad = 0;
for (const [dq, sq, hex] of cases) {
  const want = decoder.decode(Buffer.from(hex, 'hex'));
  if (dq !== want || sq !== want) {
    if (bad++ < 10) console.error(`mismatch for bytes ${hex}`);
  }
}
if (bad > 0) {
  console.error(`${bad} of ${cases.length} literals read back wrong`);
  process.exit(1);
}
console.log(`${cases.length} literals read back exactly`);
