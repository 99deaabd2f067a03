'use strict';
// What a run ended from outside leaves in its output tree. The native
// generator catches the signal and tidies up itself; the WebAssembly build
// gets no signals (its process just ends), so what it was writing stays:
// the staging directories at the top of the library tree, and the files it
// was about to rename into place. The next run would remove the first kind,
// but a bundler that shuts down has no next run.
const fs = require('node:fs');
const path = require('node:path');

// The generator's names for them: a staging directory, and a file written
// beside its final name (`.<name>.tmp<pid>-<16 hex digits>`).
const stagingPrefix = '.quavengen-stage-';
const tempName = /^\..+\.tmp\d+-[0-9a-f]{16}$/;

/**
 * Whether the entry at `rel` (relative to the library tree, `/`-separated)
 * is what an ended run left: a staging directory at the top, or a
 * half-written file anywhere.
 * @param {string} rel
 * @param {boolean} isDir
 * @returns {boolean}
 */
function isLeftover(rel, isDir) {
  const parts = rel.split('/');
  const name = parts[parts.length - 1];
  if (isDir) return parts.length === 1 && name.startsWith(stagingPrefix);
  return tempName.test(name);
}

/**
 * Removes what an ended run left in `libDir`; returns the paths removed.
 * Staging directories are not looked into: they go whole.
 * @param {string} libDir
 * @returns {string[]}
 */
function removeLeftovers(libDir) {
  const removed = [];
  const walk = (dir, rel) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return; // No tree, or gone meanwhile.
    }
    for (const e of entries) {
      const r = rel === '' ? e.name : `${rel}/${e.name}`;
      const p = path.join(dir, e.name);
      if (isLeftover(r, e.isDirectory())) {
        fs.rmSync(p, { recursive: true, force: true });
        removed.push(p);
      } else if (e.isDirectory()) {
        walk(p, r);
      }
    }
  };
  walk(libDir, '');
  return removed;
}

module.exports = { isLeftover, removeLeftovers };
