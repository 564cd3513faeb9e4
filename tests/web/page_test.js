// The page in Debian's chromium against the real interface server: what the log lines do to
// the state and the tiles, the stream's reconnection, the buttons, the picture panel, the
// settings sheet, the languages, the sounds, the quit page, the decoy screen, and what the
// page is to a keyboard and a screen reader (axe-core). Screenshots go to TESSARO_SHOTS.
// node page_test.js   (TESSARO_PAGE_SERVER: the page_server binary)
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { launchBrowser, PageServer, chromiumOrSkip, axeScriptOrSkip } = require('./harness.js');

chromiumOrSkip();
const axeScript = axeScriptOrSkip();
const serverBinary = process.env.TESSARO_PAGE_SERVER;
assert.ok(serverBinary && fs.existsSync(serverBinary), 'TESSARO_PAGE_SERVER names no page_server');
const shots = process.env.TESSARO_SHOTS || path.join(__dirname, 'screenshots');
fs.mkdirSync(shots, { recursive: true });

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// One server and one browser tab. settings: the ui.json the server starts with (a language
// set skips the first-run question); locale: the browser's language.
async function open(t, { settings = { language: 'de' }, locale = 'de-DE', viewport, routes } = {}) {
  const server = await PageServer.start(serverBinary, settings);
  const context = await browser.newContext({ locale, viewport: viewport || { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const requests = [];
  page.on('request', (r) => requests.push({ url: r.url(), method: r.method(), body: r.postData() }));
  if (routes) await routes(page);
  t.after(async () => {
    await context.close();
    await server.stop();
    assert.deepEqual(errors, [], 'the page threw');
  });
  await page.goto(server.url);
  await page.waitForSelector('body[data-verbunden]');
  return { server, page, requests };
}

const rows = (page) => page.$$eval('#log .zeile', (els) => els.map((e) => ({ text: e.lastChild.textContent, cls: e.className })));
const textOf = (page, id) => page.textContent('#' + id);
async function until(what, check, limit = 8000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('never happened: ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}
const rowCount = (page, n) => until(`${n} rows`, async () => (await page.$$('#log .zeile')).length === n);
const splashGone = (page) => page.waitForSelector('#splash', { state: 'detached', timeout: 6000 });

test('the splash covers the page, then leaves; the version line labels the header', async (t) => {
  const { server, page } = await open(t);
  assert.equal(await page.title(), 'Tessaro 1');
  assert.ok(await page.isVisible('#splash'));
  assert.equal(await textOf(page, 'v-state'), 'bereit');
  assert.equal(await textOf(page, 'btn-start'), 'Beobachtung starten');
  await server.log('m_fassung|Fassung %s', '1.0.3');
  await until('version label', async () => (await textOf(page, 'v-version')) === '· 1.0.3');
  await splashGone(page);
});

test('log lines set the state, the tiles and the row colours', async (t) => {
  const { server, page } = await open(t);
  const state = () => textOf(page, 'v-state');
  const step = async (expectRows, ...line) => {
    await server.log(...line);
    await rowCount(page, expectRows);
  };
  await step(1, 'm_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s', 5, 9, 5, 'truhe-5x9');
  assert.equal(await textOf(page, 'v-lock'), '5 / 9');
  await step(2, 'm_wissen_geladen|Wissen zu %q geladen: %d von %d Platten gemessen, %d Schäden bisher', 'truhe', 2, 5, 2);
  assert.equal(await textOf(page, 'v-damage'), '2');
  const miss = 'm_fehlversuch|Platte %d Richtung %+d bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)';
  await step(3, miss, 4, -1);
  await step(4, miss, 2, 1);
  assert.equal(await textOf(page, 'v-damage'), '4');
  await step(5, 'm_schwierigkeit|Schwierigkeitsgrad %d', 3);
  assert.equal(await textOf(page, 'v-diff'), 'Stufe 3');
  await step(6, 'm_schloss_erkannt|Schloss erkannt, Durchlauf startet');
  assert.equal(await state(), 'Truhe erkannt');
  await step(7, 'm_platte_gemessen|Platte %d gemessen: wirkt auf %v, Schloss steht auf %v', 3, '[2 4]', '[3 6 2 4 2]');
  assert.equal(await state(), 'misst Platte 3');
  await step(8, 'm_loesung|Lösung mit %d Zügen: %s', 7, 'DDWAS');
  assert.equal(await state(), 'rechnet');
  await step(9, 'm_blind|Blind eintippen: %d Züge, %s (Pause %s)', 7, 'DDWAS', '80ms');
  assert.equal(await state(), 'tippt Lösung');
  await step(10, 'm_fertig|Fertig: %v', 'offen');
  assert.equal(await state(), 'gelöst');
  await step(11, 'm_schloss_weg|Schloss nicht mehr sichtbar');
  assert.equal(await state(), 'wartet');
  await step(12, 'm_zug_schief|Zug auf Platte %d ging schief: %v', 2, 'kein Bild');
  // A plain event (no key) is read by its German words.
  await server.publish('Durchlauf Abgebrochen: Stopp angefordert');
  await rowCount(page, 13);
  assert.equal(await state(), 'abgebrochen');
  await server.publish('Alt: 7 Platten mit je 8 Bohrungen');
  await rowCount(page, 14);
  assert.equal(await textOf(page, 'v-lock'), '7 / 8');

  const all = await rows(page);
  assert.equal(all[0].text, 'Gemessen: 5 Platten mit je 9 Bohrungen, Ziel: 5, Truhe: truhe-5x9');
  assert.equal(all[2].text, 'Platte 4 Richtung -1 bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)');
  const cls = Object.fromEntries(all.map((r) => [r.text.slice(0, 14), r.cls]));
  assert.equal(cls['Platte 4 Richt'], 'zeile schlecht');
  assert.equal(cls['Schloss erkann'], 'zeile gut');
  assert.equal(cls['Zug auf Platte'], 'zeile arbeit');
  assert.equal(cls['Durchlauf Abge'], 'zeile schlecht');
  assert.equal(cls['Schwierigkeits'], 'zeile');
  assert.equal(cls['Lösung mit 7 Z'], 'zeile'); // "Zügen" is not "zug"

});

test('bad input shows something sensible and the page goes on', async (t) => {
  const { server, page } = await open(t, {
    routes: (p) => p.route('**/api/windows', (r) => r.fulfill({ status: 500, body: 'kaputt' })),
  });
  await server.publish('{kein JSON');
  await server.publish('{"key": "m_unbekannt", "args": ["5"], "text": "Unbekannt mit 5"}');
  await server.publish('{"key": "m_geometrie", "args": ["6"], "text": "zu wenig Argumente"}');
  await server.publish('{"key": "m_schwierigkeit", "args": ["2", "9", "9"], "text": "zu viele"}');
  await server.publish('{"key": 17, "args": "keine Liste"}');
  await server.publish('');
  await server.publish('[1, 2]');
  await rowCount(page, 6);
  assert.deepEqual(
    (await rows(page)).map((r) => r.text),
    [
      '{kein JSON',
      'Unbekannt mit 5',
      'Gemessen: 6 Platten mit je  Bohrungen, Ziel: , Truhe: ',
      'Schwierigkeitsgrad 2',
      '{"key": 17, "args": "keine Liste"}',
      '[1, 2]',
    ],
  );
  assert.equal(await textOf(page, 'v-lock'), '6 / ?');
  // A failed window list leaves only the empty entry; the sheet still opens.
  await splashGone(page);
  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  assert.deepEqual(await page.$$eval('#f-window-pick option', (o) => o.map((e) => e.value)), ['']);
  await server.log('m_bereit|Bereit. Die Beobachtung startest du selbst.');
  await rowCount(page, 7);
});

test('a settings answer that is no object counts as empty: the language is asked for', async (t) => {
  const { page } = await open(t, {
    locale: 'fr-FR',
    routes: (p) => p.route('**/api/settings', (r) => r.fulfill({ contentType: 'application/json', body: '[1,2]' })),
  });
  assert.ok(await page.isVisible('#firstrun'));
  assert.equal(await page.getAttribute('html', 'lang'), 'fr');
});

test('in English the difficulty tile says level in English and its row stays uncoloured', async (t) => {
  const { server, page } = await open(t, { settings: { language: 'en' } });
  assert.equal(await textOf(page, 'v-state'), 'ready');
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 3);
  await rowCount(page, 1);
  const level = await page.evaluate(() => TEXTE.level.en);
  assert.equal(await textOf(page, 'v-diff'), level + ' 3');
  const [row] = await rows(page);
  assert.equal(row.cls, 'zeile');
  assert.notEqual(row.text, 'Schwierigkeitsgrad 3');
});

test('the 601st row removes the first', async (t) => {
  const { server, page } = await open(t);
  // In steps the stream keeps up with: a stream's queue holds 64 events.
  for (let n = 1; n <= 601; n++) {
    await server.publish(`Zeile ${n}`);
    if (n % 40 === 0 || n === 601) await rowCount(page, Math.min(n, 600));
  }
  const all = await rows(page);
  assert.equal(all.length, 600);
  assert.equal(all[0].text, 'Zeile 2');
  assert.equal(all[599].text, 'Zeile 601');
  await until('scrolled to the end', () =>
    page.$eval('#log', (l) => Math.abs(l.scrollTop + l.clientHeight - l.scrollHeight) < 2),
  );
});

for (const [locale, code, name] of [
  ['pt-BR', 'pt', 'Português'],
  ['ja-JP', 'en', 'English'],
]) {
  test(`a browser in ${locale} is offered ${name}, and the choice is saved`, async (t) => {
    const { server, page } = await open(t, { settings: null, locale });
    assert.ok(await page.isVisible('#firstrun'));
    assert.equal(await page.getAttribute('html', 'lang'), code);
    assert.equal(await page.textContent('#lang-grid button.gewaehlt'), name);
    await splashGone(page);
    await page.click('#first-go');
    await until('the language saved', async () => (await server.report()).stored?.language === code);
    assert.ok(!(await page.isVisible('#firstrun')));
  });
}

test('choosing in the first-run grid switches at once; Arabic runs right to left', async (t) => {
  const { server, page } = await open(t, { settings: null, locale: 'de-DE' });
  await splashGone(page);
  await page.click('#lang-grid button[data-code="ar"]');
  assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
  assert.equal(await page.getAttribute('html', 'lang'), 'ar');
  await page.click('#first-go');
  await until('saved', async () => (await server.report()).stored?.language === 'ar');
  await server.log('m_schloss_erkannt|Schloss erkannt, Durchlauf startet');
  await server.log('m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s', 5, 9, 5, 'truhe');
  await rowCount(page, 3);
  assert.equal(await textOf(page, 'v-state'), await page.evaluate(() => TEXTE.state_detected.ar));
  await page.screenshot({ path: path.join(shots, 'page-ar.png') });
});

test('after a lost connection the page reconnects and shows the history again below', async (t) => {
  const { server, page } = await open(t);
  await server.running(true);
  for (const n of [1, 2, 3]) await server.publish(`Ereignis ${n}`);
  await rowCount(page, 3);
  assert.equal(await textOf(page, 'btn-start'), 'Beobachtung anhalten');
  await server.restart();
  await until('not running while disconnected', async () => (await textOf(page, 'btn-start')) === 'Beobachtung starten');
  await rowCount(page, 6);
  assert.deepEqual(
    (await rows(page)).map((r) => r.text),
    ['Ereignis 1', 'Ereignis 2', 'Ereignis 3', 'Ereignis 1', 'Ereignis 2', 'Ereignis 3'],
  );
  await until('running again', async () => (await textOf(page, 'btn-start')) === 'Beobachtung anhalten');
});

test('the start button posts start, then stop, and follows the running flag', async (t) => {
  const { server, page, requests } = await open(t);
  await splashGone(page);
  assert.ok(await page.$eval('#btn-start', (b) => b.classList.contains('go')));
  await page.click('#btn-start');
  await until('running', async () => (await textOf(page, 'btn-start')) === 'Beobachtung anhalten');
  assert.equal(await textOf(page, 'v-state'), 'sucht');
  assert.ok(!(await page.$eval('#btn-start', (b) => b.classList.contains('go'))));
  await page.click('#btn-start');
  await until('stopped', async () => (await textOf(page, 'btn-start')) === 'Beobachtung starten');
  assert.equal(await textOf(page, 'v-state'), 'bereit');
  await page.click('#btn-diagnose');
  await until('three actions', () => requests.filter((r) => r.url.endsWith('/api/control')).length === 3);
  const actions = requests.filter((r) => r.url.endsWith('/api/control')).map((r) => JSON.parse(r.body).action);
  assert.deepEqual(actions, ['start', 'stop', 'diagnose']);
  const report = await server.report();
  assert.equal(report.starts, 1);
  assert.ok(report.stops + report.cancels >= 1);
});

test('the settings sheet loads, saves every field and closes without saving on Escape and the close button', async (t) => {
  const initial = { language: 'de', game_window_title: 'Gothic II', volume: 35, screens: [2] };
  const { server, page } = await open(t, { settings: initial });
  await server.windows(['Editor - notizen.txt', 'Gothic II', 'Taschenrechner']);
  await splashGone(page);
  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  assert.equal(await page.inputValue('#f-window-title'), 'Gothic II');
  assert.equal(await page.inputValue('#f-screens'), '2');
  assert.equal(await page.inputValue('#f-volume'), '35');
  assert.deepEqual(await page.$$eval('#f-window-pick option', (o) => o.map((e) => e.value)), [
    '', 'Editor - notizen.txt', 'Gothic II', 'Taschenrechner',
  ]);
  assert.equal(await page.inputValue('#f-window-pick'), 'Gothic II');
  assert.deepEqual(await page.$$eval('.locks', (l) => l.map((e) => e.children.length)), [1, 2, 3, 4]);
  await page.screenshot({ path: path.join(shots, 'settings.png') });

  // Escape and the close button leave the stored settings alone.
  await page.fill('#f-hotkey', 'F9');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.isVisible('#settings')));
  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  assert.equal(await page.inputValue('#f-hotkey'), '#');
  await page.fill('#f-hotkey', 'F9');
  await page.click('#btn-close');
  assert.ok(!(await page.isVisible('#settings')));
  assert.deepEqual((await server.report()).stored, initial);

  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  await page.selectOption('#f-window-pick', 'Editor - notizen.txt');
  assert.equal(await page.inputValue('#f-window-title'), 'Editor - notizen.txt');
  await page.fill('#f-hotkey', '  F9 ');
  await page.uncheck('#f-automatic');
  await page.fill('#f-scan-seconds', '25');
  await page.fill('#f-scan-shots', '3');
  await page.uncheck('#f-level-2');
  await page.uncheck('#f-level-4');
  await page.fill('#f-keep-shots', '120');
  await page.fill('#f-keep-days', '0');
  await page.fill('#f-screens', '2, x, -1, 3');
  await page.fill('#f-snd-detected', ' C:\\Klänge\\da.wav ');
  await page.fill('#f-snd-dismissed', 'C:\\Klänge\\weg.wav');
  await page.fill('#f-snd-music', 'C:\\Klänge\\musik.mp3');
  await page.fill('#f-volume', '80');
  await page.uncheck('#f-use-window');
  await page.check('#f-capture-window');
  await page.selectOption('#f-language', 'en');
  assert.equal(await textOf(page, 'btn-save'), await page.evaluate(() => TEXTE.btn_save.en));
  await page.click('#btn-save');
  assert.ok(!(await page.isVisible('#settings')));
  const expected = {
    hotkey: 'F9',
    automatic: false,
    scan_seconds: 25,
    scan_shots: 3,
    difficulties: [true, false, true, false],
    keep_shots: 120,
    keep_days: 0,
    screens: [2, 3],
    sounds: { detected: 'C:\\Klänge\\da.wav', dismissed: 'C:\\Klänge\\weg.wav', music: 'C:\\Klänge\\musik.mp3' },
    volume: 80,
    use_game_window: false,
    game_window_title: 'Editor - notizen.txt',
    capture_from_window: true,
    language: 'en',
  };
  await until('saved', async () => (await server.report()).stored?.hotkey === 'F9');
  const report = await server.report();
  assert.deepEqual(report.stored, expected);
  assert.deepEqual(report.settings, expected);
  await rowCount(page, 1); // the server's plain "Einstellungen gespeichert", in the language just saved
  assert.equal((await rows(page))[0].text, 'Settings saved');
  assert.equal(await page.evaluate(() => document.getElementById('music').volume), 0.8);

  // A number beyond its field's limits is refused by the field; empty fields are saved as
  // their fall-backs.
  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  assert.equal(await page.inputValue('#f-screens'), '2,3');
  assert.equal(await page.inputValue('#f-language'), 'en');
  await page.fill('#f-scan-seconds', '500');
  await page.click('#btn-save');
  assert.ok(await page.isVisible('#settings'), 'saved past the field limit');
  for (const id of ['#f-hotkey', '#f-scan-seconds', '#f-scan-shots', '#f-keep-shots', '#f-keep-days', '#f-screens'])
    await page.fill(id, '');
  await page.click('#btn-save');
  await until('saved again', async () => (await server.report()).stored?.hotkey === '#');
  const empty = (await server.report()).stored;
  assert.deepEqual(
    [empty.hotkey, empty.scan_seconds, empty.scan_shots, empty.keep_shots, empty.keep_days, empty.screens],
    ['#', 10, 1, 0, 0, null],
  );
});

test('a lock seen and gone asks for its sounds and the music with name and time', async (t) => {
  const { server, page, requests } = await open(t);
  const before = Date.now();
  await server.log('m_schloss_erkannt|Schloss erkannt, Durchlauf startet');
  await server.log('m_schloss_weg|Schloss nicht mehr sichtbar');
  await rowCount(page, 2);
  const sounds = () => requests.filter((r) => r.url.includes('/api/sound'));
  await until('three sound requests', () => sounds().length >= 3);
  const asked = sounds().map((r) => new URL(r.url).searchParams);
  assert.deepEqual(asked.map((q) => q.get('name')).sort(), ['detected', 'dismissed', 'music']);
  for (const q of asked) {
    const t0 = Number(q.get('t'));
    assert.ok(t0 >= before - 5000 && t0 <= Date.now(), `t=${q.get('t')}`);
  }
});

test('quit ends the page for good', async (t) => {
  const { server, page } = await open(t);
  await splashGone(page);
  await page.click('#btn-quit');
  await page.waitForSelector('.beendet');
  assert.equal((await page.textContent('body')).trim(), 'Beendet. Fenster kann zu.');
  await until('the program asked to end', async () => (await server.report()).exits.includes(0));
});

test('the decoy screen opens full-window, Escape closes it at once, the button ends it by draining', async (t) => {
  const { server, page } = await open(t);
  await server.log('m_fassung|Fassung %s', '1.0.3');
  await server.log('m_bereit|Bereit. Die Beobachtung startest du selbst.');
  await server.running(true);
  await server.log('m_schloss_erkannt|Schloss erkannt, Durchlauf startet');
  await server.log('m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s', 5, 9, 5, 'truhe');
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 2);
  await server.log('m_messe_jetzt|Platte %d wird gemessen, Richtung %+d (Schloss steht auf %v)', 3, 1, '[3 5 1 4 2]');
  await server.log('m_platte_gemessen|Platte %d gemessen: wirkt auf %v, Schloss steht auf %v', 3, '[2 4]', '[3 6 2 4 2]');
  await rowCount(page, 7);
  await splashGone(page);
  await page.screenshot({ path: path.join(shots, 'page-de.png') });

  await page.click('#btn-boss');
  await page.waitForSelector('#boss.auf');
  const box = await page.$eval('#aquarium', (c) => [c.width, c.height]);
  assert.deepEqual(box, [1280, 800]);
  const frame0 = await page.evaluate(() => Aquarium.debug().frame);
  await until('animating', async () => (await page.evaluate(() => Aquarium.debug().frame)) > frame0 + 30);
  await page.screenshot({ path: path.join(shots, 'decoy.png') });
  await page.keyboard.press('Escape');
  assert.ok(!(await page.isVisible('#boss')));
  assert.equal(await page.evaluate(() => Aquarium.running()), false);

  await page.click('#btn-boss');
  await page.waitForSelector('#boss.auf');
  await page.click('#btn-boss-weg');
  assert.ok(await page.isVisible('#boss'), 'the drain takes a moment');
  await page.waitForSelector('#boss', { state: 'hidden', timeout: 15000 });
  assert.equal(await page.evaluate(() => Aquarium.running()), false);
});

// ---- what Tessaro sees ----

const gelesen = 'm_sicht_gelesen|Schloss gelesen: %d Platten mit je %d Löchern, Stifte auf %v';
const nichts = 'm_sicht_nichts|Kein Schloss gelesen: %v';
const keineAufnahme = 'm_sicht_aufnahme|Keine Aufnahme: %v';
// picture: [width, height, [r, g, b]], or none for a reading without one.
const showView = (server, log, args, picture) =>
  server.send({ view: picture ? { log, args, width: picture[0], height: picture[1], colour: picture[2] } : { log, args } });

// The picture the panel shows: its size, the colour in its middle and its query; null while none.
const shownPicture = (page) =>
  page.$eval('#view-img', (img) => {
    if (img.hidden || !img.complete || img.naturalWidth === 0) return null;
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const [r, gr, b] = g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    return { size: [img.naturalWidth, img.naturalHeight], rgb: [r, gr, b], query: new URL(img.src).search };
  });
const pictureOfSize = (page, width) =>
  until(`a picture ${width} wide`, async () => {
    const p = await shownPicture(page);
    return p && p.size[0] === width ? p : null;
  });
const viewRequests = (requests) => requests.filter((r) => new URL(r.url).pathname === '/api/view');
const openView = async (page) => {
  await page.click('#view summary');
  await page.waitForSelector('#view[open]');
};

test('the panel shows the newest picture and its line, and view events never become rows', async (t) => {
  const { server, page } = await open(t);
  await splashGone(page);
  assert.equal(await page.$eval('#view', (d) => d.open), false, 'closed the first time');
  assert.equal(await page.textContent('#view summary h2'), 'Was Tessaro sieht');
  await openView(page);
  // Before any picture: the placeholder, and no image that could show as broken.
  assert.ok(await page.isVisible('#view-none'));
  assert.equal(await textOf(page, 'view-none'), await page.evaluate(() => TEXTE.view_none.de));
  assert.equal(await page.$eval('#view-img', (img) => img.hidden && !img.hasAttribute('src')), true);

  await server.log('m_bereit|Bereit. Die Beobachtung startest du selbst.');
  await showView(server, gelesen, [5, 9, '[3 5 1 4 2]'], [480, 270, [200, 30, 30]]);
  const first = await pictureOfSize(page, 480);
  assert.deepEqual(first, { size: [480, 270], rgb: [200, 30, 30], query: '?n=1' });
  assert.equal(await textOf(page, 'view-line'), 'Schloss gelesen: 5 Platten mit je 9 Löchern, Stifte auf [3 5 1 4 2]');
  assert.ok(!(await page.isVisible('#view-none')));

  await server.running(true);
  await showView(server, gelesen, [6, 8, '[1 1 2 3 5 8]'], [320, 240, [30, 160, 60]]);
  assert.deepEqual(await pictureOfSize(page, 320), { size: [320, 240], rgb: [30, 160, 60], query: '?n=2' });
  assert.equal(await textOf(page, 'view-line'), 'Schloss gelesen: 6 Platten mit je 8 Löchern, Stifte auf [1 1 2 3 5 8]');
  // The view event carries the running flag like every other one.
  await until('running', async () => (await textOf(page, 'btn-start')) === 'Beobachtung anhalten');
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 2);
  await rowCount(page, 2);
  assert.deepEqual((await rows(page)).map((r) => r.text), ['Bereit. Die Beobachtung startest du selbst.', 'Schwierigkeitsgrad 2']);
  // "6 Platten mit je 8" in a view line is no geometry for the lock tile.
  assert.equal(await textOf(page, 'v-lock'), '–');
  await page.screenshot({ path: path.join(shots, 'view-lock.png') });

  // A new page opens the panel as it was left and gets the newest picture after the history.
  await page.reload();
  await page.waitForSelector('body[data-verbunden]');
  assert.equal(await page.$eval('#view', (d) => d.open), true);
  assert.equal((await pictureOfSize(page, 320)).query, '?n=2');
  assert.equal(await textOf(page, 'view-line'), 'Schloss gelesen: 6 Platten mit je 8 Löchern, Stifte auf [1 1 2 3 5 8]');
  await rowCount(page, 2);
});

test('a failed reading shows its reason; without a picture the placeholder stands', async (t) => {
  const { server, page, requests } = await open(t);
  await splashGone(page);
  await openView(page);
  const cases = [
    {
      shot: 'view-no-lock.png',
      view: [nichts, ['keine Platten im Bild'], [480, 270, [92, 84, 70]]],
      line: 'Kein Schloss gelesen: keine Platten im Bild',
      rgb: [92, 84, 70],
    },
    {
      shot: 'view-black.png',
      view: [nichts, ['das Bild ist schwarz'], [480, 300, [0, 0, 0]]],
      line: 'Kein Schloss gelesen: das Bild ist schwarz',
      rgb: [0, 0, 0],
    },
    {
      shot: 'view-no-capture.png',
      view: [keineAufnahme, ['Zugriff verweigert']],
      line: 'Keine Aufnahme: Zugriff verweigert',
      rgb: null,
    },
    {
      view: [gelesen, [4, 7, '[0 0 0 0]'], [400, 225, [240, 208, 137]]],
      line: 'Schloss gelesen: 4 Platten mit je 7 Löchern, Stifte auf [0 0 0 0]',
      rgb: [240, 208, 137],
    },
  ];
  for (const [i, c] of cases.entries()) {
    await showView(server, ...c.view);
    const where = `case ${i + 1}: ${c.line}`;
    await until(where, async () => (await textOf(page, 'view-line')) === c.line);
    assert.equal(viewRequests(requests).length, i + 1, where);
    if (c.rgb) {
      const shown = await shownPicture(page);
      assert.deepEqual([shown.size, shown.rgb], [c.view[2].slice(0, 2), c.rgb], where);
      assert.ok(!(await page.isVisible('#view-none')), where);
    } else {
      assert.equal(await shownPicture(page), null, where);
      assert.ok(await page.isVisible('#view-none'), where);
      assert.equal(await textOf(page, 'view-none'), await page.evaluate(() => TEXTE.view_none.de), where);
    }
    if (c.shot) await page.screenshot({ path: path.join(shots, c.shot) });
  }
  const colours = await page.$eval('#view-line', (l) => getComputedStyle(l).color);
  assert.equal(colours, 'rgb(127, 192, 138)', 'a lock read is written in green');
  assert.equal((await rows(page)).length, 0);
});

test('a closed panel fetches no picture; opening it fetches the newest once', async (t) => {
  const { server, page, requests } = await open(t);
  await splashGone(page);
  for (const n of [1, 2, 3]) await showView(server, gelesen, [5, 9, `[${n} 0 0 0 0]`], [480, 270, [n * 60, 0, 0]]);
  // The stream keeps its order: once this row stands, the three views have come.
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 1);
  await rowCount(page, 1);
  assert.deepEqual(viewRequests(requests), []);

  await openView(page);
  assert.deepEqual(await pictureOfSize(page, 480), { size: [480, 270], rgb: [180, 0, 0], query: '?n=3' });
  assert.equal(await textOf(page, 'view-line'), 'Schloss gelesen: 5 Platten mit je 9 Löchern, Stifte auf [3 0 0 0 0]');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(viewRequests(requests).map((r) => new URL(r.url).search), ['?n=3']);

  // Closed again: the next view is only remembered, and a new page starts closed.
  await page.click('#view summary');
  await page.waitForSelector('#view:not([open])');
  await showView(server, nichts, ['kein Messing'], [480, 270, [10, 20, 30]]);
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 2);
  await rowCount(page, 2);
  await page.reload();
  await page.waitForSelector('body[data-verbunden]');
  assert.equal(await page.$eval('#view', (d) => d.open), false);
  await rowCount(page, 2);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(viewRequests(requests).length, 1);
  await openView(page);
  assert.deepEqual(await pictureOfSize(page, 480), { size: [480, 270], rgb: [10, 20, 30], query: '?n=4' });
  assert.equal(await textOf(page, 'view-line'), 'Kein Schloss gelesen: kein Messing');
  assert.equal(viewRequests(requests).length, 2);
});

test('the test button posts test, opens the panel and shows the result there and in the log', async (t) => {
  const { server, page, requests } = await open(t);
  await splashGone(page);
  assert.equal(await textOf(page, 'btn-test-picture'), 'Bild prüfen');
  const sentence = 'Bildprobe in 42ms: 6 Platten mit je 8 Löchern, Stifte auf [3 5 1 4 2 0]';
  const tests = () => requests.filter((r) => r.url.endsWith('/api/control')).map((r) => JSON.parse(r.body));
  for (const round of [1, 2]) {
    // First a click on the closed panel's button, then the keyboard on the open one: it only opens.
    if (round === 1) await page.click('#btn-test-picture');
    else await page.press('#btn-test-picture', 'Enter');
    await until(`test ${round} posted`, () => tests().length === round);
    assert.equal(await page.$eval('#view', (d) => d.open), true, `round ${round}: the panel is open`);
    await rowCount(page, round);
    assert.equal((await rows(page))[round - 1].text, sentence);
    await until(`picture ${round}`, async () => (await shownPicture(page))?.query === `?n=${round}`);
    assert.deepEqual((await shownPicture(page)).rgb, [40, 90, 160]);
    assert.equal(await textOf(page, 'view-line'), sentence);
  }
  assert.deepEqual(tests(), [{ action: 'test' }, { action: 'test' }]);
  const report = await server.report();
  assert.equal(report.test_pictures, 2);
  assert.equal(report.starts, 0, 'testing the picture starts no watch');
});

test('in English the panel and its line speak English, and follow a switch of language', async (t) => {
  const { server, page } = await open(t, { settings: { language: 'en' } });
  await splashGone(page);
  assert.equal(await page.textContent('#view summary h2'), 'What Tessaro sees');
  assert.equal(await textOf(page, 'btn-test-picture'), await page.evaluate(() => TEXTE.btn_test_picture.en));
  await openView(page);
  assert.equal(await textOf(page, 'view-none'), await page.evaluate(() => TEXTE.view_none.en));
  await showView(server, gelesen, [5, 9, '[3 5 1 4 2]'], [480, 270, [200, 30, 30]]);
  await pictureOfSize(page, 480);
  assert.equal(await textOf(page, 'view-line'), 'Lock read: 5 plates with 9 holes each, pins at [3 5 1 4 2]');
  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  await page.selectOption('#f-language', 'fr');
  assert.equal(await textOf(page, 'view-line'), 'Serrure lue : 5 plaques de 9 trous chacune, goupilles sur [3 5 1 4 2]');
  assert.equal(await page.textContent('#view summary h2'), 'Ce que voit Tessaro');
});

test('on a narrow window the panel and its picture fit', async (t) => {
  const { server, page } = await open(t, { viewport: { width: 420, height: 760 } });
  await splashGone(page);
  await openView(page);
  await showView(server, gelesen, [5, 9, '[3 5 1 4 2]'], [480, 270, [200, 30, 30]]);
  await pictureOfSize(page, 480);
  const box = await page.$eval('.view-frame', (f) => f.getBoundingClientRect().toJSON());
  assert.ok(box.left >= 0 && box.right <= 420, `the frame runs from ${box.left} to ${box.right}`);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), 'the page scrolls sideways');
  const summary = await page.$eval('#view summary', (s) => s.getBoundingClientRect().height);
  assert.ok(summary < 60, `the summary is ${summary} high`);
  await page.$eval('#view-line', (l) => l.scrollIntoView({ block: 'end' }));
  await page.screenshot({ path: path.join(shots, 'view-narrow.png') });
});

// ---- the page to a keyboard and a screen reader ----

const lightBrass = 'rgb(240, 208, 137)';

// axe-core's findings of impact serious or critical against WCAG 2.1 A and AA.
async function axeFindings(page) {
  await page.addScriptTag({ path: axeScript });
  const violations = await page.evaluate(async () => {
    const tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
    const result = await axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// The page with something in every part: rows of each colour, the tiles set, the picture panel
// open with a picture and its line.
async function busyPage(server, page) {
  await server.log('m_geometrie|Gemessen: %d Platten mit je %d Bohrungen, Ziel: %d, Truhe: %s', 5, 9, 5, 'truhe');
  await server.log('m_schwierigkeit|Schwierigkeitsgrad %d', 3);
  await server.log('m_schloss_erkannt|Schloss erkannt, Durchlauf startet');
  await server.log('m_fehlversuch|Platte %d Richtung %+d bewegt nichts, das ist ein echter Fehlversuch (Dietrich beschädigt)', 2, 1);
  await server.log('m_zug_schief|Zug auf Platte %d ging schief: %v', 2, 'kein Bild');
  await rowCount(page, 5);
  await openView(page);
  await showView(server, gelesen, [5, 9, '[3 5 1 4 2]'], [480, 270, [200, 30, 30]]);
  await pictureOfSize(page, 480);
}

for (const [language, sheet] of [
  ['en', 'closed'],
  ['en', 'open'],
  ['ar', 'closed'],
  ['ar', 'open'],
  ['en', 'first run'],
]) {
  test(`axe-core finds nothing serious in ${language} with the ${sheet === 'first run' ? 'first-run choice' : 'settings ' + sheet}`, async (t) => {
    const firstRun = sheet === 'first run';
    const { server, page } = await open(t, { settings: firstRun ? null : { language }, locale: language });
    await splashGone(page);
    if (firstRun) {
      assert.ok(await page.isVisible('#firstrun'));
    } else {
      await busyPage(server, page);
      if (sheet === 'open') {
        await page.click('#btn-settings');
        await page.waitForSelector('#settings.auf');
      }
    }
    assert.equal(await page.getAttribute('html', 'dir'), language === 'ar' ? 'rtl' : 'ltr');
    const found = await axeFindings(page);
    if (found.length) console.log(found.map((f) => `${f.impact} ${f.id}: ${f.targets.join(' | ')}`).join('\n'));
    assert.deepEqual(found, []);
    if (sheet === 'open') await page.screenshot({ path: path.join(shots, `web-settings-${language}.png`) });
  });
}

test('the dialogs are named dialogs, the log is a polite log, the difficulty boxes say their level', async (t) => {
  const { server, page } = await open(t);
  await splashGone(page);
  await server.log('m_bereit|Bereit. Die Beobachtung startest du selbst.');
  await rowCount(page, 1);
  const log = page.getByRole('log', { name: 'Protokoll' });
  assert.equal(await log.getAttribute('aria-live'), 'polite');
  assert.equal(await page.$$eval('#log [aria-live], #log [role]', (e) => e.length), 0, 'rows announce themselves');
  assert.deepEqual(await page.$$eval('[aria-live]', (e) => e.map((x) => x.id || x.querySelector('b').id)), ['v-state', 'v-damage', 'log']);

  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  const sheet = page.getByRole('dialog', { name: await page.evaluate(() => TEXTE.nav_settings.de) });
  assert.equal(await sheet.getAttribute('aria-modal'), 'true');
  for (const n of [1, 2, 3, 4]) assert.equal(await page.getByRole('checkbox', { name: `Stufe ${n}`, exact: true }).getAttribute('id'), `f-level-${n}`);
  // The rest of the page is out of reach while the sheet is open.
  const reachable = () => page.$eval('#btn-start', (b) => (b.focus(), document.activeElement === b));
  assert.equal(await reachable(), false);
  await page.selectOption('#f-language', 'en');
  await page.getByRole('checkbox', { name: `${await page.evaluate(() => TEXTE.level.en)} 2` }).uncheck();
  assert.equal(await page.isChecked('#f-level-2'), false);
  await page.keyboard.press('Escape');
  assert.equal(await reachable(), true);

  await page.click('#btn-boss');
  await page.waitForSelector('#boss.auf');
  assert.equal(await page.getByRole('dialog', { name: 'Tarnbild' }).getAttribute('aria-modal'), 'true');
  await page.keyboard.press('Escape');
});

// The element that has the focus: its id (else its tag), whether it lies inside the selector
// inside, and its outline.
const focused = (page, inside) =>
  page.evaluate((sel) => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const s = getComputedStyle(el);
    return {
      name: el.id || el.tagName.toLowerCase(),
      inside: sel ? el.closest(sel) !== null : true,
      outline: [s.outlineStyle, s.outlineWidth, s.outlineColor],
    };
  }, inside);

// Every stop of the Tab key, once round the page (or the open dialog).
async function tabRound(page, inside) {
  const stops = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page, inside);
    if (!f) continue; // the browser's own stop between the end and the start
    if (stops.length && f.name === stops[0].name) break;
    stops.push(f);
  }
  return stops;
}
const unseen = (stops) => stops.filter((s) => s.outline[0] === 'none' || s.outline[1] === '0px' || s.outline[2] !== lightBrass);

test('the keyboard shows where it is, moves into a dialog and back, and Escape closes the dialogs', async (t) => {
  const { server, page } = await open(t);
  await splashGone(page);
  await openView(page);
  const round = await tabRound(page);
  const names = round.map((s) => s.name);
  for (const id of ['btn-start', 'btn-settings', 'btn-boss', 'btn-quit', 'btn-howto-settings', 'summary', 'btn-test-picture', 'btn-diagnose', 'btn-clear', 'log'])
    assert.ok(names.includes(id), `Tab never reaches ${id}: ${names}`);
  assert.deepEqual(unseen(round), []);

  // Enter on the focused button opens the sheet; focus goes in, stays in, and comes back.
  while ((await focused(page))?.name !== 'btn-settings') await page.keyboard.press('Tab');
  await page.screenshot({ path: path.join(shots, 'web-focus.png') });
  await page.keyboard.press('Enter');
  await page.waitForSelector('#settings.auf');
  assert.equal((await focused(page)).name, 'f-hotkey');
  const inSheet = await tabRound(page, '#settings');
  assert.deepEqual(inSheet.filter((s) => !s.inside), [], 'Tab left the open sheet');
  for (const id of ['f-hotkey', 'f-level-1', 'f-level-4', 'f-volume', 'f-language', 'btn-close', 'btn-save'])
    assert.ok(inSheet.some((s) => s.name === id), `Tab never reaches ${id}`);
  assert.deepEqual(unseen(inSheet), []);
  while ((await focused(page))?.name !== 'f-level-3') await page.keyboard.press('Tab');
  await page.screenshot({ path: path.join(shots, 'web-focus-settings.png') });
  await page.keyboard.press('Escape');
  assert.ok(!(await page.isVisible('#settings')));
  assert.equal((await focused(page)).name, 'btn-settings');
  assert.deepEqual((await server.report()).stored, { language: 'de' }, 'Escape saved');

  // The link in the instructions opens the same sheet and gets the focus back too.
  await page.focus('#btn-howto-settings');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#settings.auf');
  await page.click('#btn-close');
  assert.equal((await focused(page)).name, 'btn-howto-settings');

  await page.focus('#btn-boss');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#boss.auf');
  assert.equal((await focused(page)).name, 'btn-boss-weg');
  assert.deepEqual(unseen([await focused(page)]), []);
  await page.keyboard.press('Escape');
  assert.ok(!(await page.isVisible('#boss')));
  assert.equal((await focused(page)).name, 'btn-boss');
});

test('Escape on the first-run choice takes the language marked there', async (t) => {
  const { server, page } = await open(t, { settings: null, locale: 'fr-FR' });
  await splashGone(page);
  const first = page.getByRole('dialog', { name: await page.evaluate(() => TEXTE.first_title.fr) });
  assert.ok(await first.isVisible());
  const marked = await focused(page);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.code), 'fr', `focus on ${marked?.name}`);
  assert.equal(await page.getAttribute('#lang-grid button[data-code="fr"]', 'aria-pressed'), 'true');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('html', 'lang'), 'pt');
  assert.equal(await page.getAttribute('#lang-grid button[data-code="fr"]', 'aria-pressed'), 'false');
  await page.keyboard.press('Escape');
  await until('the language saved', async () => (await server.report()).stored?.language === 'pt');
  assert.ok(!(await page.isVisible('#firstrun')));
});

test('the test button sits at the end of the panel head, in both directions', async (t) => {
  for (const language of ['de', 'ar']) {
    const { page } = await open(t, { settings: { language } });
    await splashGone(page);
    const [summary, button] = await page.$$eval(['#view summary', '#btn-test-picture'].join(','), (els) =>
      els.map((e) => e.getBoundingClientRect().toJSON()),
    );
    assert.ok(button.top >= summary.top && button.bottom <= summary.bottom, `${language}: the button leaves the head`);
    const gap = language === 'ar' ? button.left - summary.left : summary.right - button.right;
    assert.ok(gap >= 0 && gap < 20, `${language}: the button stands ${gap}px from the head's end`);
    const h2 = await page.$eval('#view summary h2', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(language === 'ar' ? h2.left >= button.right : h2.right <= button.left, `${language}: the title runs under the button`);
  }
});

// The program's own lines as a run sends them (recorded by the program's tests into
// TESSARO_PAGE_LINES): a lock found, opened and gone with the searches before it, a black
// capture, the picture test without a lock, a crowded lock that costs a pick. On a page in
// English, French or Arabic no row may hold a word that only the German texts have.
const recordedLines = process.env.TESSARO_PAGE_LINES;
const outsideWords = new Set(['Gothic', 'II', 'Die', 'Nacht', 'des', 'Raben', 'lock', 'Tessaro']);

async function germanOnlyWords(page, language) {
  return page.evaluate(([code, outside]) => {
    const words = (s) => s.replace(/%[-+#0-9.]*[a-zA-Z]/g, ' ').match(/\p{L}{3,}/gu) || [];
    const theirs = new Set();
    const german = new Set();
    for (const texts of Object.values(TEXTE)) {
      for (const w of words(texts[code])) theirs.add(w);
      for (const w of words(texts.de)) german.add(w);
    }
    const found = [];
    for (const row of document.querySelectorAll('#log .zeile span')) {
      const strays = words(row.textContent).filter((w) => german.has(w) && !theirs.has(w) && !outside.includes(w));
      if (strays.length) found.push(strays.join(' ') + ' | ' + row.textContent);
    }
    return found;
  }, [language, [...outsideWords]]);
}

for (const language of ['en', 'fr', 'ar']) {
  test(`the program's own lines on a page in ${language} hold no German word`, async (t) => {
    assert.ok(recordedLines && fs.existsSync(recordedLines), 'TESSARO_PAGE_LINES names no recorded lines');
    const recorded = JSON.parse(fs.readFileSync(recordedLines, 'utf8'));
    const { server, page } = await open(t, { settings: { language } });
    await splashGone(page);
    let shown = 0;
    for (const [scenario, texts] of Object.entries(recorded)) {
      assert.ok(texts.length > 0, `${scenario}: nothing recorded`);
      for (const text of texts) await server.publish(text);
      shown += texts.length;
      await rowCount(page, Math.min(shown, 600));
      if (language !== 'fr') await page.screenshot({ path: path.join(shots, `lines-${scenario.replace(' ', '-')}-${language}.png`) });
    }
    assert.deepEqual(await germanOnlyWords(page, language), []);
  });
}

test('a nested part is said in the page language, a part without translation in German, set apart in Arabic', async (t) => {
  const { server, page } = await open(t, { settings: { language: 'en' } });
  await splashGone(page);
  const line = (inner) => JSON.stringify({
    key: 'm_lesewahl', args: ['0.22', '17', '[x y]'],
    parts: [null, null, [{ key: 'm_sicht_nichts', args: ['a'], parts: [inner], text: 'Kein Schloss gelesen: a' }, 'C:\\Spiele']],
    text: 'Gelesen mit Toleranz 0.22, Güte 17; verworfen: [Kein Schloss gelesen: a C:\\Spiele]',
  });
  await server.publish(line({ key: 'm_nirgends', args: [], text: 'unbekannter Grund' }));
  await server.publish(line(null));
  await rowCount(page, 2);
  const said = await page.evaluate(() => [TEXTE.m_lesewahl.en, TEXTE.m_sicht_nichts.en]);
  const fill = (template, ...args) => args.reduce((s, a) => s.replace(/%[-+#0-9.]*[a-zA-Z]/, a), template);
  const expected = (inner) => fill(said[0], '0.22', '17', '[' + fill(said[1], inner) + ' C:\\Spiele]');
  assert.deepEqual((await rows(page)).map((r) => r.text), [expected('unbekannter Grund'), expected('a')]);

  await page.click('#btn-settings');
  await page.waitForSelector('#settings.auf');
  await page.selectOption('#f-language', 'ar');
  await server.publish(line({ key: 'm_nirgends', args: [], text: 'unbekannter Grund' }));
  await rowCount(page, 3);
  const arabic = (await rows(page))[2].text;
  assert.ok(arabic.includes('\u2068unbekannter Grund\u2069') && arabic.includes('\u2068C:\\Spiele\u2069'), arabic);
  assert.ok(arabic.includes('\u20660.22\u2069'), `a number stays left to right: ${arabic}`);
  assert.ok(arabic.startsWith(await page.evaluate(() => TEXTE.m_lesewahl.ar.split('%')[0])), arabic);
});
