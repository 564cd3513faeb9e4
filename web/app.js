// The page of Tessaro: state, tiles and log from the event stream, the picture the program
// read last, the settings sheet, sounds, languages and the decoy screen. Everything it knows
// comes from the server.
'use strict';

const $ = (id) => document.getElementById(id);

const maxZeilen = 600;
const neuVerbindenMs = 2000;
const splashMs = 2400;
const verbMuster = /%[-+#0-9.]*[a-zA-Z]/g;
const fuellMuster = /%%|%[-+#0-9.]*[a-zA-Z]/g;

let sprache = 'de';
let zustand = 'state_ready';
let zustandZusatz = ''; // the plate shown after "misst Platte"
let stufe = null; // the difficulty shown, kept so that a language switch can relabel it
let laeuft = false;
let lautstaerke = 0.6;
let musikLaeuft = false;
let quelle = null;
let beendet = false;
let spracheBeimOeffnen = null; // restored when the sheet closes without saving

// ---- languages ----

function text(key) {
  const texte = TEXTE[key];
  if (!texte) return key;
  return texte[sprache] ?? texte.de ?? key;
}

function uebersetze(code) {
  sprache = TEXTE.nav_start[code] !== undefined ? code : 'de';
  document.documentElement.lang = sprache;
  document.documentElement.dir = sprache === 'ar' ? 'rtl' : 'ltr';
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = text(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-ph]')) el.placeholder = text(el.dataset.i18nPh);
  for (const el of document.querySelectorAll('[data-i18n-aria]')) el.setAttribute('aria-label', text(el.dataset.i18nAria));
  benenneStufen();
  zeigeZustand();
  if (stufe !== null) $('v-diff').textContent = text('level') + ' ' + stufe;
  beschrifteStart();
  zeigeSichtZeile();
  for (const b of document.querySelectorAll('#lang-grid button')) {
    const gewaehlt = b.dataset.code === sprache;
    b.classList.toggle('gewaehlt', gewaehlt);
    b.setAttribute('aria-pressed', String(gewaehlt));
  }
}

// The difficulty boxes show only lock symbols; their names are what the tile says.
function benenneStufen() {
  stufenFelder().forEach((feld, i) => {
    const name = text('level') + ' ' + (i + 1);
    feld.setAttribute('aria-label', name);
    feld.parentElement.title = name;
  });
}

function baueSprachlisten() {
  const liste = $('f-language');
  const gitter = $('lang-grid');
  liste.replaceChildren();
  gitter.replaceChildren();
  for (const [code, name] of SPRACHEN) {
    liste.append(new Option(name, code));
    const knopf = document.createElement('button');
    knopf.type = 'button';
    knopf.dataset.code = code;
    knopf.textContent = name;
    knopf.lang = code;
    knopf.addEventListener('click', () => uebersetze(code));
    gitter.append(knopf);
  }
  liste.addEventListener('change', () => uebersetze(liste.value));
}

function vorgeschlageneSprache() {
  const browser = (navigator.language || 'de').slice(0, 2).toLowerCase();
  return SPRACHEN.some(([code]) => code === browser) ? browser : 'en';
}

async function frageSpracheEinmal() {
  baueSprachlisten();
  const s = await holeEinstellungen();
  if (typeof s.language === 'string' && s.language !== '') {
    uebersetze(s.language);
    return;
  }
  uebersetze(vorgeschlageneSprache());
  zeigeDialog('firstrun', document.querySelector('#lang-grid button.gewaehlt'));
}

// The language marked in the grid (there always is one: the proposal) is stored.
async function nimmSprache() {
  verbergeDialog('firstrun');
  await ladeEinstellungen();
  $('f-language').value = sprache;
  await speichere();
}

// ---- log lines ----

// The keyed line inside an event text, or null for a plain text.
function leseZeile(roh) {
  if (!roh.startsWith('{')) return null;
  let o;
  try {
    o = JSON.parse(roh);
  } catch {
    return null;
  }
  return leseWert(o);
}

// One keyed value: the line itself, or an argument of it that is keyed too (an error, a reason),
// with parts beside args for such arguments. Deeper than any text of ours nests counts as none.
function leseWert(o, tiefe = 0) {
  if (!o || typeof o !== 'object' || Array.isArray(o) || tiefe > 12) return null;
  const args = Array.isArray(o.args) ? o.args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))) : [];
  const parts = Array.isArray(o.parts) ? o.parts.map((p) => leseTeil(p, tiefe + 1)) : [];
  return {
    key: typeof o.key === 'string' ? o.key : '',
    args,
    parts,
    text: typeof o.text === 'string' ? o.text : '',
  };
}

// A part: null (the argument as it stands), a text, a keyed value, or a list of parts.
function leseTeil(p, tiefe) {
  if (typeof p === 'string') return p;
  if (Array.isArray(p)) return tiefe > 12 ? null : p.map((x) => leseTeil(x, tiefe + 1));
  return leseWert(p, tiefe);
}

// The verbs take the arguments in order; "%%" is a percent sign, as in the program's texts.
function fuelle(vorlage, args) {
  let i = 0;
  return vorlage.replace(fuellMuster, (verb) => (verb === '%%' ? '%' : i < args.length ? args[i++] : (i++, '')));
}

// A right-to-left sentence keeps a path, a title or a German rest in its own direction; what has
// no letter (a number, a rectangle, a list of positions) is left to right, as the program wrote it.
function isoliert(s) {
  if (sprache !== 'ar' || s === '') return s;
  return (/\p{L}/u.test(s) ? '\u2068' : '\u2066') + s + '\u2069';
}

// A keyed value in the page's language, each keyed argument said the same way; a value
// without translation keeps its German text.
function sage(zeile) {
  if (!zeile.key || !TEXTE[zeile.key]) return zeile.text;
  return fuelle(text(zeile.key), zeile.args.map((a, i) => sageTeil(zeile.parts[i], a)));
}

function sageTeil(teil, sonst) {
  if (teil === null || teil === undefined) return isoliert(sonst);
  if (typeof teil === 'string') return isoliert(teil);
  if (Array.isArray(teil)) return '[' + teil.map((t) => sageTeil(t, '')).join(' ') + ']';
  return teil.key && TEXTE[teil.key] ? sage(teil) : isoliert(teil.text);
}

// The server's own plain line, which carries no key.
function klartext(roh) {
  return roh === 'Einstellungen gespeichert' ? text('settings_saved') : roh;
}

// zeile: the keyed line read out of roh, when the caller has it already.
function meldung(roh, zeile = roh ? leseZeile(roh) : null) {
  if (!roh) return '';
  if (!zeile) return klartext(roh);
  return sage(zeile) || roh;
}

function klasseVon(satz) {
  const s = satz.toLowerCase();
  const hat = (...woerter) => woerter.some((w) => s.includes(w));
  if (hat('fehlversuch', 'abgebrochen', 'nicht lesbar', 'zerbrochen', 'passt nicht')) return 'schlecht';
  if (hat('geloest', 'gelöst', 'gemessen', 'erkannt')) return 'gut';
  if (hat('taste', 'zug', 'gerechnet')) return 'arbeit';
  return '';
}

function zumEnde() {
  const log = $('log');
  log.scrollTop = log.scrollHeight;
}

function schreibe(zeit, roh) {
  const zeile = roh ? leseZeile(roh) : null;
  const satz = meldung(roh, zeile);
  if (satz === '') return;
  const reihe = document.createElement('div');
  reihe.className = 'zeile';
  const klasse = klasseVon(satz);
  if (klasse) reihe.classList.add(klasse);
  const uhr = document.createElement('time');
  uhr.textContent = zeit;
  const inhalt = document.createElement('span');
  inhalt.textContent = satz;
  reihe.append(uhr, inhalt);
  const log = $('log');
  log.append(reihe);
  while (log.childElementCount > maxZeilen) log.firstElementChild.remove();
  zumEnde();
  requestAnimationFrame(zumEnde);
  if (zeile) deuteZeile(zeile.key, zeile.args, zeile.text);
  else deuteZeile('', [], roh);
}

// ---- what a line means for the tiles, the state and the music ----

function setzeZustand(key, zusatz = '') {
  zustand = key;
  zustandZusatz = zusatz;
  zeigeZustand();
}

function zeigeZustand() {
  $('v-state').textContent = zustandZusatz ? text(zustand) + ' ' + zustandZusatz : text(zustand);
}

function deuteZeile(key, args, deutsch) {
  const arg = (i, sonst = '') => (args[i] !== undefined ? args[i] : sonst);
  switch (key) {
    case 'm_fassung':
      $('v-version').textContent = '· ' + arg(0);
      return;
    case 'm_schloss_erkannt':
      setzeZustand('state_detected');
      spiele('detected');
      starteMusik();
      return;
    case 'm_schloss_gelesen':
    case 'm_neues_schloss':
      setzeZustand('state_measuring');
      return;
    case 'm_platte_gemessen':
      setzeZustand('state_measuring', arg(0));
      return;
    case 'm_loesung':
      setzeZustand('state_solving');
      return;
    case 'm_blind':
      setzeZustand('state_typing');
      return;
    case 'm_fertig':
    case 'm_truhe_offen':
      setzeZustand('state_solved');
      stoppeMusik();
      return;
    case 'm_schloss_weg':
      setzeZustand('state_waiting');
      spiele('dismissed');
      stoppeMusik();
      return;
    case 'm_beobachtung_aus':
      setzeZustand('state_ready');
      stoppeMusik();
      return;
    case 'm_fehlversuch': {
      const bisher = parseInt($('v-damage').textContent, 10);
      $('v-damage').textContent = String((Number.isNaN(bisher) ? 0 : bisher) + 1);
      return;
    }
    case 'm_geometrie':
      $('v-lock').textContent = arg(0, '?') + ' / ' + arg(1, '?');
      return;
    case 'm_wissen_geladen':
      $('v-damage').textContent = arg(3, '0');
      return;
    case 'm_schwierigkeit':
      stufe = arg(0);
      $('v-diff').textContent = text('level') + ' ' + stufe;
      return;
    case 'm_aufgegeben':
      setzeZustand('state_aborted');
      stoppeMusik();
      return;
  }
  const geometrie = /(\d+)\s+Platten mit je\s+(\d+)/.exec(deutsch);
  if (geometrie) $('v-lock').textContent = geometrie[1] + ' / ' + geometrie[2];
  if (deutsch.includes('Abgebrochen')) {
    setzeZustand('state_aborted');
    stoppeMusik();
  }
}

// ---- running flag and the start button ----

function beschrifteStart() {
  const knopf = $('btn-start');
  knopf.textContent = text(laeuft ? 'nav_stop' : 'nav_start');
  knopf.classList.toggle('go', !laeuft);
}

function setzeLauf(running) {
  laeuft = running;
  beschrifteStart();
  if (running && zustand === 'state_ready') setzeZustand('state_searching');
  else if (!running && zustand === 'state_searching') setzeZustand('state_ready');
}

// ---- what Tessaro sees ----

const sichtSchluessel = 'tessaro.view.open';
let sichtNeu = null; // the newest "view" event: {n, roh}
let sichtGezeigt = null; // the one whose picture (or its absence) the panel shows
let sichtLaedt = false;

function sichtOffen() {
  return $('view').open;
}

function sichtWarOffen() {
  try {
    return localStorage.getItem(sichtSchluessel) === '1';
  } catch {
    return false; // without storage the panel starts closed every time
  }
}

function merkeSichtOffen() {
  try {
    localStorage.setItem(sichtSchluessel, sichtOffen() ? '1' : '0');
  } catch {
    // as above
  }
}

// A "view" event's text: the keyed line and its picture's number; null for anything else.
function leseSicht(roh) {
  let o;
  try {
    o = JSON.parse(roh);
  } catch {
    return null;
  }
  if (!o || typeof o !== 'object' || !Number.isInteger(o.n) || o.n < 1) return null;
  return { n: o.n, roh };
}

function sichtKlasse(key) {
  if (key.endsWith('_gelesen')) return 'gut';
  if (key === 'm_sicht_aufnahme' || key === 'm_sicht_einfarbig') return 'schlecht';
  return '';
}

function zeigeSichtZeile() {
  const roh = sichtGezeigt ? sichtGezeigt.roh : '';
  const zeile = roh ? leseZeile(roh) : null;
  const ort = $('view-line');
  ort.textContent = meldung(roh, zeile);
  ort.className = zeile ? sichtKlasse(zeile.key) : '';
  $('view-img').alt = ort.textContent;
}

function neueSicht(roh) {
  const sicht = leseSicht(roh);
  if (!sicht) return;
  sichtNeu = sicht;
  ladeSicht();
}

// One picture at a time: while it is on its way newer events only move sichtNeu on, and the
// newest is asked for when it has come. A closed panel asks for nothing.
function ladeSicht() {
  if (!sichtOffen() || !sichtNeu || sichtLaedt) return;
  if (sichtGezeigt && sichtGezeigt.n === sichtNeu.n) return; // a reconnect repeats the newest
  const sicht = sichtNeu;
  sichtLaedt = true;
  const bild = new Image();
  bild.id = 'view-img';
  bild.src = '/api/view?n=' + sicht.n;
  // Swapped in only when decoded, so the old picture stays until the new one can be drawn.
  const fertig = (da) => {
    sichtLaedt = false;
    const alt = $('view-img');
    if (da) {
      alt.replaceWith(bild);
    } else {
      alt.hidden = true;
      alt.removeAttribute('src');
    }
    $('view-none').hidden = da;
    sichtGezeigt = sicht;
    zeigeSichtZeile();
    ladeSicht();
  };
  bild.decode().then(
    () => fertig(true),
    () => fertig(false),
  );
}

function pruefeBild() {
  $('view').open = true;
  steuere('test');
}

// ---- the event stream ----

function verbinde() {
  if (beendet) return;
  const q = new EventSource('/api/events');
  quelle = q;
  q.onopen = () => {
    document.body.dataset.verbunden = '1';
    if (!performance.getEntriesByName('tessaro-bereit').length) performance.mark('tessaro-bereit');
  };
  q.onmessage = (nachricht) => {
    let e;
    try {
      e = JSON.parse(nachricht.data);
    } catch {
      e = null;
    }
    if (!e || typeof e !== 'object' || Array.isArray(e)) {
      schreibe('', String(nachricht.data)); // not an event of ours: show it rather than lose it
      return;
    }
    const zeit = typeof e.time === 'string' ? e.time : '';
    const roh = typeof e.text === 'string' ? e.text : '';
    if (e.kind === 'quit') {
      beende();
      return;
    }
    if (e.kind === 'view') {
      neueSicht(roh);
      setzeLauf(e.running === true);
      return;
    }
    if (e.kind !== 'ping') schreibe(zeit, roh);
    setzeLauf(e.running === true);
  };
  q.onerror = () => {
    delete document.body.dataset.verbunden;
    setzeLauf(false);
    q.close();
    if (quelle === q) quelle = null;
    setTimeout(verbinde, neuVerbindenMs);
  };
}

function beende() {
  beendet = true;
  if (quelle) quelle.close();
  quelle = null;
  stoppeMusik();
  if (window.Aquarium) Aquarium.stop();
  try {
    window.close();
  } catch {
    // a window the script did not open may refuse; the line below says what to do
  }
  const zeile = document.createElement('p');
  zeile.className = 'beendet';
  zeile.textContent = text('quit_done');
  document.body.replaceChildren(zeile);
  document.body.className = 'ende';
}

// ---- requests ----

function steuere(action) {
  fetch('/api/control', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action }),
  }).catch(() => {});
}

async function holeEinstellungen() {
  try {
    const antwort = await fetch('/api/settings', { cache: 'no-store' });
    if (!antwort.ok) return {};
    const s = await antwort.json();
    return s && typeof s === 'object' && !Array.isArray(s) ? s : {};
  } catch {
    return {};
  }
}

async function holeFenster() {
  try {
    const antwort = await fetch('/api/windows', { cache: 'no-store' });
    if (!antwort.ok) return [];
    const titel = await antwort.json();
    return Array.isArray(titel) ? titel.filter((t) => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

// ---- sounds and music ----

function klangAdresse(name) {
  return '/api/sound?name=' + encodeURIComponent(name) + '&t=' + Date.now();
}

function spiele(name) {
  try {
    const klang = new Audio(klangAdresse(name));
    klang.volume = lautstaerke;
    klang.play().catch(() => {});
  } catch {
    // no sound is better than a stopped page
  }
}

function starteMusik() {
  if (musikLaeuft) return;
  const musik = $('music');
  try {
    musik.src = klangAdresse('music');
    musik.volume = lautstaerke;
    musik.play().then(() => (musikLaeuft = true), () => {});
  } catch {
    // as with the sounds
  }
}

function stoppeMusik() {
  $('music').pause();
  musikLaeuft = false;
}

function setzeLautstaerke(prozent) {
  const zahl = Number(prozent);
  lautstaerke = Number.isFinite(zahl) ? Math.min(1, Math.max(0, zahl / 100)) : 0.6;
  $('music').volume = lautstaerke;
}

// ---- dialogs ----

// An open dialog makes the rest of the page inert, so that Tab stays inside it and a screen
// reader reads only it, and gives the focus back to the control that opened it.
const geoeffnetVon = new Map(); // overlay -> the element that had the focus before

// oeffner: who gets the focus back, when that is not the element focused now.
function zeigeDialog(id, fokus, oeffner = document.activeElement) {
  const dialog = $(id);
  if (!dialog.classList.contains('auf')) geoeffnetVon.set(dialog, oeffner);
  dialog.classList.add('auf');
  machTraege();
  fokus?.focus();
}

// erst: a promise to wait for before the focus can go back (full screen keeps the rest of the
// page out of reach until it has ended).
function verbergeDialog(id, erst = null) {
  const dialog = $(id);
  if (!dialog.classList.contains('auf')) return;
  dialog.classList.remove('auf');
  const vorher = geoeffnetVon.get(dialog);
  geoeffnetVon.delete(dialog);
  machTraege();
  const zurueck = () => {
    if (vorher && vorher !== document.body && vorher.isConnected) vorher.focus();
  };
  if (erst) erst.then(zurueck, zurueck);
  else zurueck();
}

function machTraege() {
  const offen = document.querySelector('.overlay.auf') !== null;
  for (const teil of document.querySelectorAll('body > header, body > main')) teil.inert = offen;
}

// ---- the settings sheet ----

const stufenFelder = () => [1, 2, 3, 4].map((n) => $('f-level-' + n));

function fuelleFormular(s) {
  const textFeld = (id, wert) => ($(id).value = typeof wert === 'string' || typeof wert === 'number' ? wert : '');
  textFeld('f-hotkey', s.hotkey);
  $('f-automatic').checked = s.automatic === true;
  textFeld('f-scan-seconds', s.scan_seconds);
  textFeld('f-scan-shots', s.scan_shots);
  const stufen = Array.isArray(s.difficulties) ? s.difficulties : [];
  stufenFelder().forEach((feld, i) => (feld.checked = stufen[i] === true));
  textFeld('f-keep-shots', s.keep_shots);
  textFeld('f-keep-days', s.keep_days);
  $('f-screens').value = Array.isArray(s.screens) ? s.screens.join(',') : '';
  const klaenge = s.sounds && typeof s.sounds === 'object' ? s.sounds : {};
  textFeld('f-snd-detected', klaenge.detected);
  textFeld('f-snd-dismissed', klaenge.dismissed);
  textFeld('f-snd-music', klaenge.music);
  textFeld('f-volume', s.volume);
  $('f-use-window').checked = s.use_game_window === true;
  textFeld('f-window-title', s.game_window_title);
  $('f-capture-window').checked = s.capture_from_window === true;
  if (typeof s.volume === 'number') setzeLautstaerke(s.volume);
  if (typeof s.language === 'string' && s.language !== '') {
    uebersetze(s.language);
    $('f-language').value = sprache;
  }
}

async function ladeEinstellungen() {
  fuelleFormular(await holeEinstellungen());
}

function zeigeFenster(titel) {
  const liste = $('f-window-pick');
  liste.replaceChildren(new Option('-', ''));
  const gesucht = $('f-window-title').value.trim();
  for (const t of titel) {
    const eintrag = new Option(t, t);
    if (t === gesucht) eintrag.selected = true;
    liste.append(eintrag);
  }
}

function zahl(id, sonst) {
  const wert = $(id).value.trim();
  if (wert === '') return sonst;
  const n = Number(wert);
  return Number.isFinite(n) ? Math.trunc(n) : sonst;
}

function sammle() {
  const sekunden = zahl('f-scan-seconds', 0);
  const aufnahmen = zahl('f-scan-shots', 0);
  return {
    hotkey: $('f-hotkey').value.trim() || '#',
    automatic: $('f-automatic').checked,
    scan_seconds: sekunden === 0 ? 10 : sekunden,
    scan_shots: aufnahmen === 0 ? 1 : aufnahmen,
    difficulties: stufenFelder().map((feld) => feld.checked),
    keep_shots: zahl('f-keep-shots', 0),
    keep_days: zahl('f-keep-days', 0),
    screens: $('f-screens')
      .value.split(',')
      .map((teil) => parseInt(teil.trim(), 10))
      .filter((n) => n > 0),
    sounds: {
      detected: $('f-snd-detected').value.trim(),
      dismissed: $('f-snd-dismissed').value.trim(),
      music: $('f-snd-music').value.trim(),
    },
    volume: zahl('f-volume', 60),
    use_game_window: $('f-use-window').checked,
    game_window_title: $('f-window-title').value.trim(),
    capture_from_window: $('f-capture-window').checked,
    language: $('f-language').value || 'de',
  };
}

async function speichere() {
  const s = sammle();
  setzeLautstaerke(s.volume);
  spracheBeimOeffnen = null;
  verbergeDialog('settings');
  try {
    const antwort = await fetch('/api/settings', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(s),
    });
    // A refused save would otherwise look saved: the sheet is already closed.
    if (!antwort.ok) schreibe(jetzt(), text('save_failed') + ' ' + (await antwort.text()).trim());
  } catch {
    schreibe(jetzt(), text('save_failed'));
  }
}

function jetzt() {
  return new Date().toTimeString().slice(0, 8);
}

async function oeffneEinstellungen() {
  const oeffner = document.activeElement; // the loading below may take a moment
  await ladeEinstellungen();
  zeigeFenster(await holeFenster());
  $('f-language').value = sprache;
  spracheBeimOeffnen = sprache;
  zeigeDialog('settings', $('f-hotkey'), oeffner);
}

function schliesseEinstellungen() {
  verbergeDialog('settings');
  if (spracheBeimOeffnen !== null && spracheBeimOeffnen !== sprache) uebersetze(spracheBeimOeffnen);
  spracheBeimOeffnen = null;
}

// ---- the decoy screen ----

const schilder = {
  de: [
    ['Tessaro', 'liest das Schloss'],
    ['W S A D', 'tippt für dich'],
    ['Erst messen', 'dann öffnen'],
    ['Kein Dietrich', 'zu viel'],
    ['F8', 'startet neu'],
    ['Gemessenes', 'bleibt gespeichert'],
    ['Fehlerbericht', 'hilft uns'],
  ],
  en: [
    ['Tessaro', 'reads the lock'],
    ['W S A D', 'typed for you'],
    ['Measure first', 'then open'],
    ['No lock pick', 'wasted'],
    ['F8', 'starts afresh'],
    ['What was measured', 'is kept'],
    ['A report', 'helps us help'],
  ],
};

function bossOffen() {
  return $('boss').classList.contains('auf');
}

function oeffneBoss() {
  if (!window.Aquarium) return;
  const boss = $('boss');
  zeigeDialog('boss', $('btn-boss-weg'));
  const zeilen = schilder[sprache] || schilder.en;
  const signs = zeilen.map((lines, i) => ({ lines, href: 'help.html#tipp-' + (i + 1) }));
  Aquarium.start($('aquarium'), { signs, onClosed: schliesseBoss });
  if (boss.requestFullscreen) {
    boss
      .requestFullscreen()
      .then(() => navigator.keyboard?.lock?.(['Escape'])) // a short Escape reaches the page, not only the browser
      .catch(() => {});
  }
}

function schliesseBoss() {
  if (window.Aquarium && Aquarium.running()) Aquarium.stop();
  navigator.keyboard?.unlock?.();
  verbergeDialog('boss', document.fullscreenElement ? document.exitFullscreen() : null);
}

function beendeBossSanft() {
  if (window.Aquarium && Aquarium.running()) Aquarium.end();
  else schliesseBoss();
}

// ---- wiring ----

function verdrahte() {
  $('btn-start').addEventListener('click', () => steuere(laeuft ? 'stop' : 'start'));
  $('btn-quit').addEventListener('click', () => steuere('quit'));
  $('btn-diagnose').addEventListener('click', () => steuere('diagnose'));
  $('btn-clear').addEventListener('click', () => $('log').replaceChildren());
  $('view').open = sichtWarOffen();
  $('view').addEventListener('toggle', () => {
    merkeSichtOffen();
    ladeSicht();
    zumEnde(); // the log just got taller or shorter
  });
  $('btn-test-picture').addEventListener('click', pruefeBild); // it only ever opens the panel
  $('btn-settings').addEventListener('click', oeffneEinstellungen);
  $('btn-howto-settings').addEventListener('click', oeffneEinstellungen);
  $('btn-close').addEventListener('click', schliesseEinstellungen);
  $('settings-form').addEventListener('submit', (e) => {
    e.preventDefault();
    speichere();
  });
  $('f-window-pick').addEventListener('change', () => {
    if ($('f-window-pick').value) $('f-window-title').value = $('f-window-pick').value;
  });
  $('first-go').addEventListener('click', nimmSprache);
  $('btn-boss').addEventListener('click', oeffneBoss);
  $('btn-boss-weg').addEventListener('click', beendeBossSanft);
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && bossOffen()) beendeBossSanft();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (bossOffen()) {
      e.preventDefault();
      schliesseBoss();
    } else if ($('settings').classList.contains('auf')) {
      e.preventDefault();
      schliesseEinstellungen();
    } else if ($('firstrun').classList.contains('auf')) {
      e.preventDefault();
      nimmSprache();
    }
  });
  window.addEventListener('resize', zumEnde);
}

function zeichneStufen() {
  for (const feld of document.querySelectorAll('.locks')) {
    const anzahl = Number(feld.dataset.count);
    feld.replaceChildren(...Array.from({ length: anzahl }, () => document.createElement('i')));
  }
}

function zeigeSplash() {
  const splash = $('splash');
  setTimeout(() => {
    splash.classList.add('weg');
    setTimeout(() => splash.remove(), 600);
  }, splashMs);
}

async function beginne() {
  zeigeSplash();
  zeichneStufen();
  verdrahte();
  await frageSpracheEinmal(); // always ends in a translation, which labels the state and the start button
  // The stream waits for the language (rows are written in it), not for the form.
  const formular = ladeEinstellungen();
  verbinde();
  await formular;
}

beginne();
