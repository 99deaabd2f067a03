// Imports a module written by js_node_property and checks that it holds no
// raw control byte but line feeds and that each literal,
// in both quote styles, is the text it was made from (as node decodes the
// module's bytes: ill-formed UTF-8 becomes U+FFFD).
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

// The literals hold no raw control byte; the module's own lines end in LF.
const bytes = fs.readFileSync(process.argv[2]);
const raw = bytes.findIndex((b) => (b < 0x20 && b !== 0x0a) || b === 0x7f);
if (raw >= 0) {
  console.error(`raw control byte 0x${bytes[raw].toString(16)} at offset ${raw}`);
  process.exit(1);
}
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
