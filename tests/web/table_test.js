// The page's translation table held against the program: every keyed text the program writes
// (lines, errors and the pieces lines are made of) has its key, with its German text; every
// text of ours that becomes an error or a piece carries a key; every key speaks all 20
// languages; every translation fills the same arguments in the same order.
// node table_test.js <source folder>
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { literals, keyedLines, sourceFiles } = require('./keyed_lines.js');

const root = process.argv[2] || path.join(__dirname, '..', '..');

function loadTable() {
  const context = vm.createContext({});
  for (const file of ['i18n.js', 'i18n_fehler.js']) {
    vm.runInContext(fs.readFileSync(path.join(root, 'web', file), 'utf8'), context, { filename: file });
  }
  // Through JSON: the script's arrays belong to another realm and would never compare equal.
  return JSON.parse(vm.runInContext('JSON.stringify({ SPRACHEN, TEXTE })', context));
}

const { SPRACHEN, TEXTE } = loadTable();
const verbs = (t) => t.match(/%[-+#0-9.]*[a-zA-Z]/g) || [];

const languages = [
  ['de', 'Deutsch'], ['en', 'English'], ['es', 'Español'], ['it', 'Italiano'], ['nl', 'Nederlands'],
  ['sv', 'Svenska'], ['da', 'Dansk'], ['fi', 'Suomi'], ['fr', 'Français'], ['pt', 'Português'],
  ['pl', 'Polski'], ['cs', 'Čeština'], ['ro', 'Română'], ['hu', 'Magyar'], ['tr', 'Türkçe'],
  ['el', 'Ελληνικά'], ['ar', 'العربية'], ['sk', 'Slovenčina'], ['sl', 'Slovenščina'], ['hr', 'Hrvatski'],
];

// Keys the table carries for lines no part of the program writes (yet).
const withoutLine = [
  'm_auswahl_abgelesen', 'm_auswahl_berichtigt', 'm_auswahl_sprung', 'm_gegenprobe_anders', 'm_gegenprobe_fehlt',
  'm_gegenprobe_laeuft', 'm_gegenprobe_rand', 'm_gegenprobe_ungueltig', 'm_gegenprobe_unsicher',
  'm_position_zaehlt', 'm_rand_frei', 'm_rand_raeumen', 'm_zeile_bestaetigt', 'm_zeile_uneinig', 'm_zurueckgesetzt',
  'm_rand_zurechtgerueckt', 'm_zeile_geradegezogen', 'm_zug_unsicher', 'm_nachspielen', 'm_nachgespielt',
  'm_wiederholweg_falsch', 'm_zeilen_verworfen',
];

// The one line whose page text differs from the program's own.
const anlaufNeu = {
  line: 'Anlauf %d gescheitert: %s. Das Gemessene wird verworfen und von hier aus neu gemessen.',
  table: 'Anlauf %d gescheitert: %s. Das Rätsel wird zurückgesetzt und von vorn gemessen.',
};

const lines = keyedLines(path.join(root, 'src'));

test('the literal reader joins adjacent literals and skips comments and character literals', () => {
  const cases = [
    ['f("m_a|eins " "zwei");', ['m_a|eins zwei']],
    ['f("m_a|x" // "m_b|no"\n  "y");', ['m_a|xy']],
    ['/* "m_c|no" */ g("m_d|\\"q\\" %d\\n", 1\'000, \'"\');', ['m_d|"q" %d\n']],
    ['h(R"(m_e|raw "text")");', ['m_e|raw "text"']],
    ['k("a", "b");', ['a', 'b']],
  ];
  for (const [source, expected] of cases) assert.deepEqual(literals(source).map((l) => l.text), expected, source);
});

test('the languages are the twenty, in their order, each by its own name', () => {
  assert.deepEqual(SPRACHEN, languages);
});

test('every key has a text in every language', () => {
  for (const [key, texts] of Object.entries(TEXTE)) {
    for (const [code] of languages) {
      assert.equal(typeof texts[code], 'string', `${key} ${code}`);
      assert.notEqual(texts[code].trim(), '', `${key} ${code}`);
    }
    assert.equal(Object.keys(texts).length, languages.length, `${key}: a language the page does not offer`);
  }
});

test('every keyed line of the program is in the table with its German text', () => {
  assert.ok(lines.length > 80, `only ${lines.length} keyed lines found`);
  for (const l of lines) {
    const where = `${l.file}:${l.line} ${l.key}`;
    assert.ok(TEXTE[l.key], `${where} is not in the table`);
    if (l.key === 'm_anlauf_neu') {
      assert.equal(l.text, anlaufNeu.line, where);
      assert.equal(TEXTE[l.key].de, anlaufNeu.table, where);
    } else {
      assert.equal(TEXTE[l.key].de, l.text, where);
    }
  }
});

// The first literal of every errorf(, phrase( and Error( call in the sources.
function madeTexts(dir) {
  const made = [];
  const call = /\b(errorf|phrase|Error)\(\s*("(?:[^"\\\n]|\\.)*")/g;
  for (const file of sourceFiles(dir)) {
    const source = fs.readFileSync(file, 'utf8');
    for (const m of source.matchAll(call)) {
      const line = source.slice(0, m.index).split('\n').length;
      made.push({ how: m[1], text: literals(m[2])[0]?.text ?? '', where: `${path.relative(dir, file)}:${line}` });
    }
  }
  return made;
}

test('every error and piece of text the program makes of its own words carries a key', () => {
  const made = madeTexts(path.join(root, 'src'));
  assert.ok(made.length > 150, `only ${made.length} texts found`);
  // Without key only texts with no word of ours (the glue of texts from outside, "%s (%s)"), and
  // the fake desktop's, which stand in for the system's own texts.
  const unkeyed = made.filter((m) => !/^m_[a-z0-9_]+\|/.test(m.text) && !m.where.startsWith(`platform${path.sep}fake.cpp`) &&
    /\p{L}/u.test(m.text.replace(/%[-+#0-9.]*[a-zA-Z]/g, '')));
  assert.deepEqual(unkeyed.map((m) => `${m.where} ${m.how}("${m.text}")`), []);
});

test('only the known message keys stand in the table without a line', () => {
  const written = new Set(lines.map((l) => l.key));
  const messages = Object.keys(TEXTE).filter((k) => k.startsWith('m_'));
  assert.equal(messages.length, 414);
  assert.deepEqual(messages.filter((k) => !written.has(k)).sort(), [...withoutLine].sort());
});

test('every translation fills the same verbs in the same order as the German text', () => {
  for (const [key, texts] of Object.entries(TEXTE)) {
    const german = verbs(texts.de);
    for (const [code] of languages) assert.deepEqual(verbs(texts[code]), german, `${key} ${code}: ${texts[code]}`);
  }
});

test('every key the page asks for is in the table', () => {
  const html = fs.readFileSync(path.join(root, 'web', 'index.html'), 'utf8');
  const app = fs.readFileSync(path.join(root, 'web', 'app.js'), 'utf8');
  const asked = [
    ...[...html.matchAll(/data-i18n(?:-ph|-aria)?="([^"]+)"/g)].map((m) => m[1]),
    ...[...app.matchAll(/\b(?:text|setzeZustand)\('([a-z_]+)'/g)].map((m) => m[1]),
  ];
  assert.ok(asked.length > 60, `only ${asked.length} keys found in the page`);
  for (const key of asked) assert.ok(TEXTE[key], `${key} is used by the page but not in the table`);
  const pageKeys = Object.keys(TEXTE).filter((k) => !k.startsWith('m_'));
  for (const key of pageKeys) assert.ok(asked.includes(key) || /^state_|^nav_st/.test(key), `${key} is never shown`);
});
