// The README's quick start as a user pastes it: the file blocks (a code
// block right after a paragraph that opens with the file's name in code and
// ends with a colon) and the shell blocks, read with a Markdown parser.
import fs from 'node:fs';
import path from 'node:path';
import { lexer } from 'marked';
import { rootDir } from './registry.mjs';

const heading = 'Quick start in a front-end project';

/**
 * @returns {{ files: Map<string, string>, shell: string[] }} the quick
 * start's files by name (in order; a name given twice is an error) and its
 * shell blocks.
 */
export function quickStart(markdown = fs.readFileSync(path.join(rootDir, 'README.md'), 'utf8')) {
  const tokens = lexer(markdown);
  const start = tokens.findIndex((t) => t.type === 'heading' && t.depth === 2 && t.text === heading);
  if (start < 0) throw new Error(`README.md has no "## ${heading}"`);
  const files = new Map();
  const shell = [];
  let label = null;
  for (const t of tokens.slice(start + 1)) {
    if (t.type === 'heading' && t.depth <= 2) break;
    if (t.type === 'space') continue;
    if (t.type === 'code') {
      if (label !== null) {
        if (files.has(label)) throw new Error(`README.md's quick start gives ${label} twice`);
        files.set(label, t.text.endsWith('\n') ? t.text : `${t.text}\n`);
      } else if (t.lang === 'sh') {
        shell.push(t.text);
      }
    }
    label = null;
    if (t.type === 'paragraph' && t.tokens[0]?.type === 'codespan' && t.text.trimEnd().endsWith(':')) {
      label = t.tokens[0].text;
    }
  }
  return { files, shell };
}

/** The shell block whose first command starts with `command` (its first words). */
export function shellBlock(blocks, command) {
  const found = blocks.find((b) => b.trimStart().startsWith(`${command} `));
  if (!found) throw new Error(`README.md's quick start has no block starting with "${command}"`);
  return found;
}
