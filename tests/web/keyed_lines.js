// Collects the keyed lines ("m_key|German text") written in the C++ sources: every string
// literal outside comments, adjacent literals joined as the compiler joins them.
'use strict';
const fs = require('fs');
const path = require('path');

const escapes = { n: '\n', t: '\t', r: '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'", '?': '?', a: '\x07', b: '\b', f: '\f', v: '\v' };

// The string literals of one C++ source, adjacent ones joined; each with its line number.
function literals(source) {
  const out = [];
  let i = 0;
  let line = 1;
  let current = null; // the literal being joined
  const n = source.length;
  const flush = () => { if (current) out.push(current); current = null; };
  while (i < n) {
    const c = source[i];
    if (c === '\n') { line++; i++; continue; }
    if (c === ' ' || c === '\t' || c === '\r') { i++; continue; }
    if (c === '/' && source[i + 1] === '/') { while (i < n && source[i] !== '\n') i++; continue; }
    if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      for (let k = i; k < stop; k++) if (source[k] === '\n') line++;
      i = stop;
      continue;
    }
    const raw = source.startsWith('R"', i) && !/[A-Za-z0-9_]/.test(source[i - 1] || '');
    const prefixed = /^(u8|u|U|L)R?"/.exec(source.slice(i, i + 4));
    if (raw || (prefixed && !/[A-Za-z0-9_]/.test(source[i - 1] || ''))) {
      const quote = source.indexOf('"', i);
      if (source[quote - 1] === 'R') {
        const open = source.indexOf('(', quote);
        const delim = source.slice(quote + 1, open);
        const close = source.indexOf(')' + delim + '"', open);
        const text = source.slice(open + 1, close);
        if (!current) current = { text: '', line };
        current.text += text;
        for (const ch of text) if (ch === '\n') line++;
        i = close + delim.length + 2;
        continue;
      }
      i = quote; // an ordinary literal with a prefix
      continue;
    }
    if (c === '"') {
      let text = '';
      i++;
      while (i < n && source[i] !== '"') {
        if (source[i] === '\\') {
          const e = source[i + 1];
          if (e === 'x') {
            const m = /^[0-9a-fA-F]+/.exec(source.slice(i + 2));
            text += String.fromCharCode(parseInt(m[0], 16));
            i += 2 + m[0].length;
            continue;
          }
          text += escapes[e] ?? e;
          i += 2;
          continue;
        }
        text += source[i++];
      }
      i++;
      if (!current) current = { text: '', line };
      current.text += text;
      continue;
    }
    if (c === "'") {
      // A digit separator (10'000) belongs to its number; anything else is a character literal.
      if (/[0-9A-Fa-f]/.test(source[i - 1] || '')) { i++; continue; }
      flush();
      i++;
      while (i < n && source[i] !== "'") i += source[i] === '\\' ? 2 : 1;
      i++;
      continue;
    }
    flush();
    i++;
  }
  flush();
  // Joined literals are stored as UTF-8 bytes in the source; JavaScript read them as text already.
  return out;
}

function sourceFiles(dir) {
  const files = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) files.push(...sourceFiles(full));
    else if (/\.(cpp|hpp|h|cc)$/.test(entry.name)) files.push(full);
  }
  return files.sort();
}

// Every keyed line under dir: [{key, text, file, line}].
function keyedLines(dir) {
  const lines = [];
  for (const file of sourceFiles(dir)) {
    for (const lit of literals(fs.readFileSync(file, 'utf8'))) {
      const m = /^(m_[a-z0-9_]+)\|([\s\S]*)$/.exec(lit.text);
      if (m) lines.push({ key: m[1], text: m[2], file: path.relative(dir, file), line: lit.line });
    }
  }
  return lines;
}

module.exports = { literals, keyedLines, sourceFiles };
