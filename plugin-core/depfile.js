'use strict';
// Reads the one Make rule that quavengen writes with -depfile, in the form
// GNU Make and Ninja read:
//
//   /abs/out/lib/zdialapp.js: \
//     /abs/quaven.index \
//     /abs/api/chat.proto
//
// In a path a space is "\ " (backslashes right before it doubled), "#" is
// "\#", ":" is "\:" and "$" is "$$"; any other backslash stands for itself.

// Stands in the word list for the rule's unescaped ":".
const colon = Symbol('colon');

/**
 * Splits the rule into its words, undoing the escapes. A line ending in a
 * backslash goes on on the next line.
 * @param {string} text
 * @returns {(string | symbol)[]}
 */
function words(text) {
  const out = [];
  let word = null;
  const end = () => {
    if (word !== null) out.push(word);
    word = null;
  };
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (c === '\\') {
      let n = 0;
      while (text[i + n] === '\\') n++;
      const next = text[i + n];
      if (n === 1 && next === '\n') {
        end();
        i += 2;
      } else if (n === 1 && next === '\r' && text[i + 2] === '\n') {
        end();
        i += 3;
      } else if (next === ' ') {
        // 2k+1 backslashes: k of them and a space in the path; 2k: k of
        // them, and the space ends the word.
        word = (word ?? '') + '\\'.repeat(n >> 1) + (n % 2 ? ' ' : '');
        i += n + (n % 2);
      } else if (n === 1 && (next === '#' || next === ':')) {
        word = (word ?? '') + next;
        i += 2;
      } else {
        word = (word ?? '') + '\\'.repeat(n);
        i += n;
      }
    } else if (c === '$' && text[i + 1] === '$') {
      word = (word ?? '') + '$';
      i += 2;
    } else if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      end();
      i++;
    } else if (c === ':' && (i + 1 === text.length || /[ \t\r\n]/.test(text[i + 1]))) {
      end();
      out.push(colon);
      i++;
    } else {
      word = (word ?? '') + c;
      i++;
    }
  }
  end();
  return out;
}

/**
 * Parses a depfile's text into its target and prerequisites.
 * @param {string} text
 * @returns {{ target: string, prerequisites: string[] }}
 */
function parseDepfile(text) {
  const all = words(text);
  if (typeof all[0] !== 'string' || all[1] !== colon) throw new Error('no "target:" at its start');
  const prerequisites = all.slice(2);
  if (prerequisites.includes(colon)) throw new Error('more than one rule');
  return { target: all[0], prerequisites: /** @type {string[]} */ (prerequisites) };
}

module.exports = { parseDepfile };
