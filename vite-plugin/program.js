// The registry module imports each program as a webpack loader request,
//   file-loader?name=[md5:hash:hex]&&outputPath=quavens!<path>
// whose default export is the URL of the program, emitted as an asset.
import { createHash } from 'node:crypto';
import path from 'node:path';

const loader = 'file-loader';

/**
 * The program a request names, resolved against its importer, with the
 * name template and output directory of its query; null when `id` is no
 * such request.
 * @param {string} id
 * @param {string | undefined} importer
 */
export function parseProgramRequest(id, importer) {
  if (!id.startsWith(`${loader}?`) && !id.startsWith(`${loader}!`)) return null;
  const bang = id.indexOf('!');
  if (bang < 0 || bang === id.length - 1) return null;
  const query = id.slice(loader.length + 1, bang);
  const file = id.slice(bang + 1);
  const params = new URLSearchParams(query);
  const name = params.get('name') || '[md5:hash:hex]';
  const outputPath = (params.get('outputPath') || '').replace(/^\/+|\/+$/g, '');
  const base = importer ? path.dirname(importer) : process.cwd();
  return { file: path.resolve(base, file), name, outputPath };
}

/** The asset's file name: the template with the content's digest filled in, under outputPath. */
export function assetName({ name, outputPath }, bytes) {
  const md5 = createHash('md5').update(bytes).digest('hex');
  const filled = name.replace(/\[(?:md5:)?(?:content)?hash(?::hex)?\]/g, md5);
  return outputPath ? `${outputPath}/${filled}` : filled;
}

// The module id of a program: virtual, so that no other plugin inlines or
// transforms the binary. The query is kept for the asset's name.
const prefix = '\0quavengen-program:';

export function programId(request) {
  return `${prefix}${JSON.stringify(request)}`;
}

export function requestOfId(id) {
  return id.startsWith(prefix) ? JSON.parse(id.slice(prefix.length)) : null;
}
